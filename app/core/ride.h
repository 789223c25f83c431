#ifndef RIDE_H
#define RIDE_H

#include <QDateTime>
#include <QString>
#include <QVariantMap>

// One stored ride, as kept in its JSON file and handed out as a variant map.
class Ride
{
public:
    QString id;
    QDateTime start; // UTC
    double distance = 0.0; // metres
    double ascent = 0.0; // metres
    int movingSeconds = 0;
    int totalSeconds = 0; // 0 for a manual ride
    QString title;
    QString note;
    QString bike;
    bool uploaded = false;
    qlonglong remoteId = 0;
    bool manual = false;
    int trackState = 0; // 0 not tried, 1 uploaded, 2 failed

    // Further, or higher, than any ride goes: two and a half times round
    // the earth. Keeps every sum over rides finite.
    static constexpr double kMaxMetres = 1e8;
    // A distance or ascent a ride can have: finite, not negative, in bound.
    static bool plausibleMetres(double metres) { return metres >= 0.0 && metres <= kMaxMetres; }

    // The 13 keys of the ride file; "start" is UTC text without fraction
    // or zone designator, a null text for an invalid start.
    QVariantMap toMap() const;
    // A value that no ride can have (see plausibleMetres; seconds that are
    // negative or beyond an int; ids beyond their type) reads as a missing key.
    static Ride fromMap(const QVariantMap &map);
};

// The ride id of a start: its UTC time as "yyyy-MM-ddTHHmmss".
QString rideFileId(const QDateTime &start);

// True when an id can name a file inside the rides folder and nothing else.
bool isPlainRideId(const QString &id);

#endif
