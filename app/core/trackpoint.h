#ifndef TRACKPOINT_H
#define TRACKPOINT_H

#include <QDateTime>

// One position fix. Absent values are marked by sentinels, so that a point
// can be copied, stored and written without a separate "has" flag per field.
struct TrackPoint
{
    static constexpr double kNoAltitude = -32768.0;
    static constexpr double kNone = -1.0;
    // Higher than any road or aircraft; satellite receivers stop reporting
    // at 18 km. Anything above is a damaged value, not a height.
    static constexpr double kMaxAltitude = 20000.0;

    double latitude = 0.0;           // degrees
    double longitude = 0.0;          // degrees
    double altitude = kNoAltitude;   // metres
    double accuracy = kNone;         // horizontal, metres
    double speed = kNone;            // ground speed, metres per second
    QDateTime time;                  // UTC; may be invalid

    // Anything far below sea level stands for "no altitude", and so does
    // a value no fix can hold (above the bound, infinite or NaN).
    bool hasAltitude() const { return altitude > -1000.0 && altitude <= kMaxAltitude; }
    // A position that distances can be measured from.
    bool hasPosition() const;
    bool hasAccuracy() const { return accuracy >= 0.0; }
    bool hasSpeed() const { return speed >= 0.0; }

    // Great-circle distance in metres; altitudes are ignored.
    double distanceTo(const TrackPoint &other) const;
};

#endif
