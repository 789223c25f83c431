// The cost of saving a ride: RideStore::saveRecording of a two-hour ride and
// RideStore::addManual, each against the save as the store made it before
// its saves were synced with their folder (a temporary file synced and
// renamed without replacing, no sync of the folder), rebuilt here, and a
// bare sync of the rides folder. Timed in alternation, round by round.
// Then RideStore::markUploaded and RideStore::remove among 2,000 and 20,000
// rides, each against the same work without the sync of the folder, rebuilt
// here on a copy of the rides, and a bare sync of that copy's folder.
//
//   build/bench/ridesavebench [rounds] [folder]
//
// The folder (default: a temporary one) decides the file system and disk
// that the syncs go to.

#include "benchtiming.h"
#include "json.h"
#include "privatefile.h"
#include "recorder.h"
#include "ride.h"
#include "ridestore.h"
#include "sampleride.h"
#include "track.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGeoPositionInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kPoints = 2 * 3600; // two hours, one fix a second
constexpr int kDefaultRounds = 20;
// A manual ride is small and quick to save: more rounds for a steady figure.
constexpr int kManualRoundsEach = 10;

// The earlier way of making a new file: written to a temporary file, synced,
// renamed only if no file has the name, or linked where the file system
// cannot rename so.
bool createBefore(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open() || temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0)
        return false;
    const QByteArray from = QFile::encodeName(temp.fileName());
    const QByteArray to = QFile::encodeName(path);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        temp.setAutoRemove(false);
        return true;
    }
    return (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && ::link(from.constData(), to.constData()) == 0;
}

// The earlier save in a folder of its own: the same work for the texts,
// the ride moved on by a second while its id is taken, no folder sync.
QString saveBefore(const QString &folder, Ride ride, const Track *track)
{
    for (;; ride.start = ride.start.addSecs(1)) {
        ride.id = rideFileId(ride.start);
        const QString gpx = folder + QLatin1Char('/') + ride.id + QStringLiteral(".gpx");
        const QString json = folder + QLatin1Char('/') + ride.id + QStringLiteral(".json");
        if (QFile::exists(gpx) || QFile::exists(json))
            continue;
        if (track && !createBefore(gpx, track->toGpx(ride.title.isEmpty() ? ride.id : ride.title)))
            return QString();
        if (!createBefore(json, Json::serialize(ride.toMap())))
            return QString();
        return ride.id;
    }
}

bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

double msOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

struct Spread
{
    double median = 0;
    double lowest = 0;
    double highest = 0;
};

Spread spreadOf(const std::vector<double> &values)
{
    return {median(values), *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

// One kind of save, timed against the earlier save and, right after it, a
// bare sync of the folder it left its new names in: the step it lacked.
// The order of the two saves turns every round.
struct Comparison
{
    std::vector<double> before, now, folderSync, ratio, ratioWithSync;

    void round(int index, const std::function<void()> &saveBefore, const std::function<void()> &syncAfter,
               const std::function<void()> &saveNow)
    {
        double a = 0, b = 0, c = 0;
        if (index % 2) {
            b = msOf(saveNow);
            a = msOf(saveBefore);
            c = msOf(syncAfter);
        } else {
            a = msOf(saveBefore);
            c = msOf(syncAfter);
            b = msOf(saveNow);
        }
        before.push_back(a);
        now.push_back(b);
        folderSync.push_back(c);
        ratio.push_back(b / std::max(a, 1e-6));
        ratioWithSync.push_back(b / std::max(a + c, 1e-6));
    }

    // `call` names the work timed, `reference` what it is timed against.
    void print(const char *what, const QByteArray &call = "save",
               const QByteArray &reference = "save as before (no folder sync):") const
    {
        const Spread r = spreadOf(ratio);
        const Spread s = spreadOf(ratioWithSync);
        std::printf("%s\n", what);
        std::printf("  %-33s %8.2f ms\n", reference.constData(), median(before));
        std::printf("  %-33s %8.2f ms  %.2fx that (%.2f-%.2f)\n", QByteArray(call + " now:").constData(), median(now),
                    r.median, r.lowest, r.highest);
        std::printf("  %-33s %8.2f ms\n", "bare folder sync after it:", median(folderSync));
        std::printf("  %-44s %.2fx (%.2f-%.2f)\n", QByteArray(call + " now / (that + folder sync):").constData(),
                    s.median, s.lowest, s.highest);
    }
};

QString fileIn(const QString &folder, const QString &id, const char *suffix)
{
    return folder + QLatin1Char('/') + id + QLatin1String(suffix);
}

// `count` manual rides an hour apart, as files in `folder`; their ids.
QStringList fillFolder(const QString &folder, int count)
{
    QDir().mkpath(folder);
    QStringList ids;
    Ride ride;
    ride.manual = true;
    ride.distance = 12000.0;
    ride.title = QStringLiteral("Zur Arbeit");
    for (int i = 0; i < count; ++i) {
        ride.start = QDateTime(QDate(2020, 1, 1), QTime(7, 0), Qt::UTC).addSecs(3600 * i);
        ride.id = rideFileId(ride.start);
        QFile file(fileIn(folder, ride.id, ".json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(Json::serialize(ride.toMap())) < 0)
            return {};
        ids << ride.id;
    }
    return ids;
}

// markUploaded as the store makes it, without the sync of the folder: the
// file read again, the change made, the file replaced.
bool markWithoutSync(const QString &folder, const QString &id, qlonglong remoteId)
{
    const QString path = fileIn(folder, id, ".json");
    QByteArray bytes;
    if (PrivateFile::readRegular(path, &bytes) != PrivateFile::Reading::Read)
        return false;
    Ride ride = Ride::fromMap(Json::parse(bytes).toMap());
    ride.uploaded = true;
    ride.remoteId = remoteId;
    PrivateFile::Written written;
    return PrivateFile::replaceWhole(path, Json::serialize(ride.toMap()), &written);
}

// remove as the store makes it, without the sync of the folder.
bool removeWithoutSync(const QString &folder, const QString &id)
{
    QFile::remove(fileIn(folder, id, ".json"));
    QFile::remove(fileIn(folder, id, ".gpx"));
    return !QFileInfo::exists(fileIn(folder, id, ".json")) && !QFileInfo::exists(fileIn(folder, id, ".gpx"));
}

// markUploaded and remove of a store of `rides` rides, against the same
// work without the folder sync on a copy of the rides. False when a call
// failed.
bool rewritesAndRemovals(const QString &home, int rides, int rounds)
{
    const QString own = home + QStringLiteral("/store-%1").arg(rides);
    const QString copy = home + QStringLiteral("/copy-%1").arg(rides);
    qputenv("XDG_DATA_HOME", QFile::encodeName(own));
    const QString ridesFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rides");
    const QStringList ids = fillFolder(ridesFolder, rides);
    if (ids.size() != rides || fillFolder(copy, rides) != ids || rounds > rides)
        return false;
    RideStore store;
    if (store.count() != rides)
        return false;

    Comparison marks;
    Comparison removals;
    bool failed = false;
    for (int round = 0; round < rounds; ++round) {
        // Rides spread over the folder, each one marked and then removed.
        const QString id = ids.at(int(qint64(round) * rides / rounds));
        marks.round(
            round, [&] { failed |= !markWithoutSync(copy, id, round + 1); },
            [&] { failed |= !syncFolder(copy); }, [&] { store.markUploaded(id, round + 1); });
        failed |= !store.ride(id).value(QStringLiteral("uploaded")).toBool();
        removals.round(
            round, [&] { failed |= !removeWithoutSync(copy, id); }, [&] { failed |= !syncFolder(copy); },
            [&] { failed |= !store.remove(id); });
    }
    const QByteArray what = QByteArray::number(rides) + " rides";
    marks.print(("markUploaded among " + what).constData(), "markUploaded", "the same, no folder sync:");
    removals.print(("remove among " + what).constData(), "remove", "the same, no folder sync:");
    return !failed && store.count() == rides - rounds;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("harbour-vantel"));
    app.setApplicationName(QStringLiteral("harbour-vantel"));
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? args.at(1).toInt() : kDefaultRounds;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: ridesavebench [rounds] [folder]\n");
        return 2;
    }
    QTemporaryDir home(args.size() > 2 ? args.at(2) + QStringLiteral("/ridesavebench-XXXXXX") : QString());
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a folder to save in\n");
        return 2;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString earlier = home.filePath(QStringLiteral("before"));
    QDir().mkpath(earlier);

    // No position source: the fixes come from here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    Recorder recorder(nullptr, nullptr);
    recorder.start();
    for (const TrackPoint &p : sampleRide(kPoints)) {
        QGeoPositionInfo fix(QGeoCoordinate(p.latitude, p.longitude, p.altitude), p.time);
        fix.setAttribute(QGeoPositionInfo::HorizontalAccuracy, p.accuracy);
        fix.setAttribute(QGeoPositionInfo::GroundSpeed, p.speed);
        QMetaObject::invokeMethod(&recorder, "positionUpdated", Q_ARG(QGeoPositionInfo, fix));
    }
    qInstallMessageHandler(nullptr);
    const Track &track = recorder.track();
    RideStore store;
    store.recorder = &recorder;
    const QString ridesFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rides");

    Ride recorded;
    recorded.start = track.firstTime();
    recorded.distance = track.distance();
    recorded.ascent = track.ascent();
    recorded.movingSeconds = track.movingSeconds();
    recorded.totalSeconds = track.duration();
    recorded.title = QStringLiteral("Feierabendrunde");
    recorded.bike = QStringLiteral("Renner");
    Ride manual;
    manual.start = QDateTime(QDate(2024, 6, 22), QTime(7, 0), Qt::UTC);
    manual.distance = 23500.0;
    manual.manual = true;
    manual.title = QStringLiteral("Zur Arbeit");
    manual.bike = QStringLiteral("Renner");

    Comparison recordings;
    Comparison manuals;
    qint64 gpxBytes = 0;
    bool failed = false;
    const auto removeBefore = [&](const QString &id) {
        QFile::remove(earlier + QLatin1Char('/') + id + QStringLiteral(".gpx"));
        QFile::remove(earlier + QLatin1Char('/') + id + QStringLiteral(".json"));
    };
    for (int round = 0; round < rounds; ++round) {
        QString idBefore, idNow;
        recordings.round(
            round, [&] { idBefore = saveBefore(earlier, recorded, &track); },
            [&] { failed |= !syncFolder(earlier); },
            [&] { idNow = store.saveRecording(recorded.title, recorded.bike, QString()); });
        gpxBytes = QFileInfo(store.gpxPath(idNow)).size();
        failed |= idBefore.isEmpty() || idNow.isEmpty() || idBefore != idNow
            || gpxBytes != QFileInfo(earlier + QLatin1Char('/') + idBefore + QStringLiteral(".gpx")).size();
        failed |= !store.remove(idNow);
        removeBefore(idBefore);

        for (int i = 0; i < kManualRoundsEach; ++i) {
            manuals.round(
                round * kManualRoundsEach + i, [&] { idBefore = saveBefore(earlier, manual, nullptr); },
                [&] { failed |= !syncFolder(earlier); },
                [&] {
                    idNow = store.addManual(manual.start, manual.distance / 1000.0, manual.title, manual.bike,
                                            QString());
                });
            failed |= idBefore.isEmpty() || idNow.isEmpty() || idBefore != idNow;
            failed |= !store.remove(idNow);
            removeBefore(idBefore);
        }
    }

    std::printf("two-hour ride: %d points kept, GPX %lld bytes; folder on %s (%s); medians of %d rounds "
                "(manual rides: %d), spread of the ratios over the rounds in brackets\n",
                int(track.points().size()), gpxBytes, QStorageInfo(ridesFolder).fileSystemType().constData(),
                qPrintable(QStorageInfo(ridesFolder).device()), rounds, rounds * kManualRoundsEach);
    recordings.print("saveRecording of the two-hour ride");
    manuals.print("addManual");
    std::printf("medians of %d rounds each, a different ride every round\n", rounds * kManualRoundsEach);
    for (const int rides : {2000, 20000})
        failed |= !rewritesAndRemovals(home.path(), rides, rounds * kManualRoundsEach);
    if (failed) {
        std::fprintf(stderr, "a call failed, or the two saves disagreed\n");
        return 1;
    }
    return 0;
}
