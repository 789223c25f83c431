#include "ride.h"

namespace {
// Qt::ISODate of Qt 5 adds "Z" to a UTC time; the ride file keeps the
// plain form, which every earlier version of the file holds.
const QString kStartFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
const QString kIdFormat = QStringLiteral("yyyy-MM-dd'T'HHmmss");

QString startText(const QDateTime &start)
{
    if (!start.isValid())
        return QString();
    return start.toUTC().toString(kStartFormat);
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
    ride.distance = map.value(QStringLiteral("distance")).toDouble();
    ride.ascent = map.value(QStringLiteral("ascent")).toDouble();
    ride.movingSeconds = map.value(QStringLiteral("movingSeconds")).toInt();
    ride.totalSeconds = map.value(QStringLiteral("totalSeconds")).toInt();
    ride.title = map.value(QStringLiteral("title")).toString();
    ride.note = map.value(QStringLiteral("note")).toString();
    ride.bike = map.value(QStringLiteral("bike")).toString();
    ride.uploaded = map.value(QStringLiteral("uploaded")).toBool();
    ride.remoteId = map.value(QStringLiteral("remoteId")).toLongLong();
    ride.manual = map.value(QStringLiteral("manual")).toBool();
    ride.trackState = map.value(QStringLiteral("trackState")).toInt();
    return ride;
}

QString rideFileId(const QDateTime &start)
{
    return start.toUTC().toString(kIdFormat);
}

bool isPlainRideId(const QString &id)
{
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..")
        && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\'));
}
