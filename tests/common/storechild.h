#ifndef STORECHILD_H
#define STORECHILD_H

#include "childsession.h"
#include "json.h"
#include "recorder.h"
#include "ridefixtures.h"
#include "ridestore.h"
#include "track.h"

#include <QGeoPositionInfo>
#include <QMetaObject>

#include <cstdio>

// A second start of the app on the same data folder, driven by a test
// through a ChildSession: "count", "mark ID N", "track ID STATE",
// "remove ID", "ride ID", "load ID", which answers the number of points of
// the ride's track or "false", "record HOUR TITLE", which records a ride of
// kTrackPoints points starting HOUR hours after firstStart() and saves it,
// and "manual HOUR TITLE", which adds one there. A save answers with the id
// it gave, an empty line for none. A TITLE reads as the text of a JSON
// string, so that "\ud800" gives a lone surrogate, which no line can carry.
namespace StoreChild {
constexpr char kArg[] = "--store-child";
constexpr int kTrackPoints = 5;

// Fault rules (faultinjection.h) for a store child that refuse the ways of
// claiming a new file's name, one after the other: unnamed files, then
// renaming without replacing, then linking; what is left is the next way.
constexpr char kNoUnnamed[] = "open_tmpfile=EOPNOTSUPP";
constexpr char kNoRenaming[] = "open_tmpfile=EOPNOTSUPP;renameat2=EINVAL";
constexpr char kNoLinking[] = "open_tmpfile=EOPNOTSUPP;renameat2=EINVAL;link=EPERM";

inline QDateTime firstStart()
{
    return RideFixtures::utc(2024, 6, 1, 10, 0, 0);
}

inline QDateTime startAt(int hour)
{
    return firstStart().addSecs(3600 * hour);
}

inline QString title(const QString &word)
{
    return Json::parse('"' + word.toUtf8() + '"').toString();
}

inline int run()
{
    // Fixes come from the test, not from a position source.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        if (!message.startsWith(QLatin1String("vantel: no position source")))
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    RideStore store;
    return ChildSession::serve([&](const QStringList &words) {
        const QString command = words.value(0);
        const QString id = words.value(1);
        if (command == QLatin1String("count"))
            return QString::number(store.count());
        if (command == QLatin1String("mark"))
            store.markUploaded(id, words.value(2).toLongLong());
        else if (command == QLatin1String("track"))
            store.setTrackState(id, words.value(2).toInt());
        else if (command == QLatin1String("remove"))
            return QVariant(store.remove(id)).toString();
        else if (command == QLatin1String("ride"))
            return QString::fromUtf8(Json::serialize(store.ride(id)));
        else if (command == QLatin1String("load")) {
            Track track;
            return store.loadTrack(id, &track) ? QString::number(track.points().size()) : QStringLiteral("false");
        } else if (command == QLatin1String("manual"))
            return store.addManual(startAt(words.value(1).toInt()), 2.5, title(words.value(2)), QString(), QString());
        else if (command == QLatin1String("record")) {
            Recorder recorder(nullptr, nullptr);
            recorder.start();
            const Track track = RideFixtures::sampleTrack(startAt(words.value(1).toInt()), kTrackPoints);
            for (const TrackPoint &point : track.points()) {
                const QGeoPositionInfo fix(QGeoCoordinate(point.latitude, point.longitude, point.altitude),
                                           point.time);
                QMetaObject::invokeMethod(&recorder, "positionUpdated", Q_ARG(QGeoPositionInfo, fix));
            }
            store.recorder = &recorder;
            const QString saved = store.saveRecording(title(words.value(2)), QString(), QString());
            store.recorder = nullptr;
            return saved;
        }
        return QStringLiteral("ok");
    });
}
}

#endif
