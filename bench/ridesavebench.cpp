// The cost of saving a ride: RideStore::saveRecording of a two-hour ride and
// RideStore::addManual, each against the save as the store made it before
// its saves were synced with their folder (a temporary file synced and
// renamed without replacing, no sync of the folder), rebuilt here, and a
// bare sync of the rides folder. Timed in alternation, round by round.
//
//   build/bench/ridesavebench [rounds] [folder]
//
// The folder (default: a temporary one) decides the file system and disk
// that the syncs go to.

#include "benchtiming.h"
#include "json.h"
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

    void print(const char *what) const
    {
        const Spread r = spreadOf(ratio);
        const Spread s = spreadOf(ratioWithSync);
        std::printf("%s\n", what);
        std::printf("  save as before (no folder sync): %8.2f ms\n", median(before));
        std::printf("  save now:                        %8.2f ms  %.2fx the save before (%.2f-%.2f)\n", median(now),
                    r.median, r.lowest, r.highest);
        std::printf("  bare folder sync after it:       %8.2f ms\n", median(folderSync));
        std::printf("  save now / (before + folder sync):           %.2fx (%.2f-%.2f)\n", s.median, s.lowest,
                    s.highest);
    }
};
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
    if (failed) {
        std::fprintf(stderr, "a save failed, or the two saves disagreed\n");
        return 1;
    }
    return 0;
}
