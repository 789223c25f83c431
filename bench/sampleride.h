/*
 * Builds a synthetic ride for the benchmarks. Each fix moves the position by that second's speed
 * along a heading that wanders in a slow sine, and turns the metres into degrees. The altitude is
 * a long swell with small ripples on top.
 */
#ifndef SAMPLERIDE_H
#define SAMPLERIDE_H

#include "trackpoint.h"

#include <QDateTime>
#include <QList>

#include <cmath>

// A ride at 4 to 8 m/s along a winding road over rolling hills, one fix a
// second, for the benchmarks.
inline QList<TrackPoint> sampleRide(int count)
{
    // Metres in one degree of latitude on a sphere of the mean Earth radius.
    constexpr double kMetresPerDegree = 111194.92664455873;
    QList<TrackPoint> points;
    points.reserve(count);
    const QDateTime start(QDate(2024, 6, 21), QTime(5, 0, 0), Qt::UTC);
    double lat = 47.3, lon = 8.5, heading = 0.0;
    for (int i = 0; i < count; ++i) {
        // Speed swings between 4 and 8 m/s over a period of about ten minutes.
        const double speed = 6.0 + 2.0 * std::sin(i / 97.0);
        heading += 0.02 * std::sin(i / 13.0);
        lat += speed * std::cos(heading) / kMetresPerDegree;
        // A degree of longitude shrinks with the cosine of the latitude: near 47.3° it is about
        // 0.68 of a degree of latitude.
        lon += speed * std::sin(heading) / (kMetresPerDegree * std::cos(lat * M_PI / 180.0));
        TrackPoint p;
        p.latitude = lat;
        p.longitude = lon;
        p.altitude = 450.0 + 120.0 * std::sin(i / 900.0) + 3.0 * std::sin(i / 7.0);
        // Accuracy cycles through 3 to 19 m.
        p.accuracy = 3.0 + (i % 17);
        p.speed = speed;
        p.time = start.addSecs(i);
        points << p;
    }
    return points;
}

#endif
