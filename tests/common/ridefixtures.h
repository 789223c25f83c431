#ifndef RIDEFIXTURES_H
#define RIDEFIXTURES_H

#include "track.h"

#include <QDateTime>

// Rides and tracks for the ride store's tests.
namespace RideFixtures {
inline QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// A track of `count` points 11 m and 5 s apart, starting at `first`.
inline Track sampleTrack(const QDateTime &first, int count)
{
    Track track;
    for (int i = 0; i < count; ++i) {
        TrackPoint point;
        point.latitude = 52.5 + i * 0.0001;
        point.longitude = 13.4;
        point.altitude = 40.0 + i;
        point.time = first.addSecs(i * 5);
        track.addPoint(point);
    }
    return track;
}
}

#endif
