#include "ride.h"

#include "machinetext.h"

#include <limits>

namespace {
QString startText(const QDateTime &start)
{
    if (!start.isValid())
        return QString();
    // Qt::ISODate of Qt 5 adds "Z" to a UTC time; the ride file keeps the
    // plain form, which every earlier version of the file holds.
    return MachineText::format(start.toUTC(), MachineText::kIsoDateTime);
}

// The date and time as written are taken as UTC, whatever zone the text
// names; parsed straight into UTC so that no local-time rule can touch them.
QDateTime startFromText(const QString &text)
{
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.date().isValid() || !parsed.time().isValid())
        return QDateTime();
    return QDateTime(parsed.date(), parsed.time(), Qt::UTC);
}

double metres(const QVariant &value)
{
    const double m = value.toDouble();
    return Ride::plausibleMetres(m) ? m : 0.0;
}

// The whole number a value holds when it lies in [low, high], else 0, the
// value of a missing key. Qt's own conversion would wrap it silently.
qint64 wholeNumber(const QVariant &value, qint64 low, qint64 high)
{
    if (value.userType() == QMetaType::Double || value.userType() == QMetaType::Float) {
        // Qt rounds a double to qint64 without a range check; 2^63 and
        // beyond, infinities and NaN have no integer at all.
        const double d = value.toDouble();
        if (!(d > double(low) - 1.0 && d < double(high) + 1.0))
            return 0;
    } else if (value.userType() == QMetaType::ULongLong) {
        if (value.toULongLong() > quint64(high))
            return 0;
    }
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return ok && n >= low && n <= high ? n : 0;
}

int seconds(const QVariant &value)
{
    return int(wholeNumber(value, 0, std::numeric_limits<int>::max()));
}
}

QVariantMap Ride::toMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), id);
    map.insert(QStringLiteral("start"), startText(start));
    map.insert(QStringLiteral("distance"), distance);
    map.insert(QStringLiteral("ascent"), ascent);
    map.insert(QStringLiteral("movingSeconds"), movingSeconds);
    map.insert(QStringLiteral("totalSeconds"), totalSeconds);
    map.insert(QStringLiteral("title"), title);
    map.insert(QStringLiteral("note"), note);
    map.insert(QStringLiteral("bike"), bike);
    map.insert(QStringLiteral("uploaded"), uploaded);
    map.insert(QStringLiteral("remoteId"), remoteId);
    map.insert(QStringLiteral("manual"), manual);
    map.insert(QStringLiteral("trackState"), trackState);
    return map;
}

Ride Ride::fromMap(const QVariantMap &map)
{
    Ride ride;
    ride.id = map.value(QStringLiteral("id")).toString();
    ride.start = startFromText(map.value(QStringLiteral("start")).toString());
    ride.distance = metres(map.value(QStringLiteral("distance")));
    ride.ascent = metres(map.value(QStringLiteral("ascent")));
    ride.movingSeconds = seconds(map.value(QStringLiteral("movingSeconds")));
    ride.totalSeconds = seconds(map.value(QStringLiteral("totalSeconds")));
    ride.title = map.value(QStringLiteral("title")).toString();
    ride.note = map.value(QStringLiteral("note")).toString();
    ride.bike = map.value(QStringLiteral("bike")).toString();
    ride.uploaded = map.value(QStringLiteral("uploaded")).toBool();
    ride.remoteId = wholeNumber(map.value(QStringLiteral("remoteId")), std::numeric_limits<qint64>::min(),
                                std::numeric_limits<qint64>::max());
    ride.manual = map.value(QStringLiteral("manual")).toBool();
    ride.trackState = int(wholeNumber(map.value(QStringLiteral("trackState")), std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max()));
    return ride;
}

QString rideFileId(const QDateTime &start)
{
    return MachineText::format(start.toUTC(), MachineText::kRideId);
}

bool isPlainRideId(const QString &id)
{
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..")
        && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\'));
}
