#ifndef TRACK_H
#define TRACK_H

#include "trackpoint.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The fixes of one ride with their running statistics. addPoint() is the one
// way in: it refuses implausible fixes, keeps fixes inside the measuring noise
// without counting them, and counts the rest. A plain, cheaply copied value.
class Track
{
public:
    Track();

    void clear();
    bool addPoint(const TrackPoint &point);

    const QList<TrackPoint> &points() const { return m_points; }
    double distance() const { return m_distance; }         // metres
    double ascent() const { return m_ascent; }             // metres
    int movingSeconds() const { return m_movingSeconds; }
    double accuracyLimit() const { return m_accuracyLimit; }
    double movingSpeed() const { return m_movingSpeed; }   // metres per second
    const TrackPoint &lastCounted() const { return m_lastCounted; }

    QDateTime firstTime() const;
    int duration() const;          // seconds from the first to the last point, >= 0
    double averageSpeed() const;   // metres per second while moving

    // GPX 1.1. loadGpx() recomputes every statistic from the points and
    // answers true only when the whole input was read without an XML error.
    QByteArray toGpx(const QString &name) const;
    bool loadGpx(const QByteArray &data, QString *name);

private:
    void countAscent(double altitude);

    QList<TrackPoint> m_points;
    double m_distance = 0.0;
    double m_ascent = 0.0;
    double m_accuracyLimit = 0.0;
    double m_movingSpeed = 0.0;
    int m_movingSeconds = 0;
    double m_refAltitude = 0.0;
    bool m_hasRefAltitude = false;
    TrackPoint m_lastCounted;
    QDateTime m_lastTime;          // latest valid time in the list
};

#endif
