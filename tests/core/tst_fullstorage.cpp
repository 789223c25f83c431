#include "childsession.h"
#include "filemode.h"
#include "json.h"
#include "recorder.h"
#include "ridefixtures.h"
#include "ridestore.h"
#include "settings.h"
#include "faultinjection.h"
#include "smallstorage.h"
#include "storechild.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QGeoPositionInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <thread>

using RideFixtures::sampleTrack;
using RideFixtures::utc;

namespace {
const char kSettingsChildArg[] = "--settings-child";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The settings of a second start of the app, driven by the test: "set
// PROPERTY VALUE", "token VALUE", and "get" for every value.
int settingsChild()
{
    Settings settings;
    return ChildSession::serve([&](const QStringList &words) {
        if (words.value(0) == QLatin1String("set"))
            return settings.setProperty(qPrintable(words.value(1)), words.value(2)) ? QStringLiteral("ok")
                                                                                     : QStringLiteral("refused");
        if (words.value(0) == QLatin1String("token")) {
            settings.setToken(words.value(1));
            return QStringLiteral("ok");
        }
        return QStringList{settings.email(), settings.token(),
                           QVariant(settings.uploadAutomatically()).toString(),
                           QVariant(settings.keepDisplayOn()).toString(), QString::number(settings.accuracyLimit()),
                           QString::number(settings.colorTheme())}
            .join(QLatin1Char('|'));
    });
}

// Every file opened on a file system, seen while the opener waits for the
// watch to let it go on: the file's mode and its folder's at that moment.
class OpenWatch
{
public:
    struct Open
    {
        QString path;
        int mode;
        int folderMode;
    };

    explicit OpenWatch(const QString &mountPoint)
    {
        fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (fd < 0 || fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD,
                                    QFile::encodeName(mountPoint).constData()) != 0) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        thread = std::thread([this] { run(); });
    }
    ~OpenWatch() { stop(); }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool isWatching() const { return failure.isEmpty(); }
    QString error() const { return failure; }

    QList<Open> stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd); // lets anything still waiting go on
        fd = -1;
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

private:
    void run()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!stopping) {
            pollfd ready {fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd >= 0) {
                    note(event->fd);
                    const fanotify_response allow {event->fd, FAN_ALLOW};
                    if (::write(fd, &allow, sizeof allow) != sizeof allow)
                        failure = QStringLiteral("could not let an open go on");
                    ::close(event->fd);
                }
            }
        }
    }

    void note(int opened)
    {
        struct stat info {};
        ::fstat(opened, &info);
        char target[4096];
        const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(opened)).constData(), target,
                                     sizeof target - 1);
        const QString path = QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(n, 0))));
        struct stat folder {};
        ::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &folder);
        std::lock_guard<std::mutex> lock(mutex);
        seen.append({path, int(info.st_mode & 07777), int(folder.st_mode & 07777)});
    }

    int fd = -1;
    QString failure;
    std::thread thread;
    std::atomic<bool> stopping {false};
    std::mutex mutex;
    QList<Open> seen;
};

// vantel-plainfs mounted over a backing folder for as long as it lives.
class PlainFs
{
public:
    PlainFs(const QString &backing, const QString &mountPoint) : point(mountPoint)
    {
        server.start(QStringLiteral(VANTEL_PLAINFS_PROGRAM), {backing, mountPoint});
        started = server.waitForStarted();
        for (int i = 0; i < 400 && !isMounted() && server.state() == QProcess::Running; ++i)
            QThread::msleep(25);
    }
    ~PlainFs()
    {
        ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
    }
    PlainFs(const PlainFs &) = delete;
    PlainFs &operator=(const PlainFs &) = delete;

    bool isMounted() const
    {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        return table.open(QIODevice::ReadOnly) && table.readAll().contains(" " + QFile::encodeName(point) + " ");
    }
    QString error() { return QString::fromLocal8Bit(server.readAllStandardError()).trimmed(); }

    bool started = false;

private:
    QString point;
    QProcess server;
};

// Feeds a track to a recorder as fixes from the position source.
void record(Recorder &recorder, const Track &track)
{
    recorder.start();
    for (const TrackPoint &point : track.points()) {
        const QGeoPositionInfo fix(QGeoCoordinate(point.latitude, point.longitude, point.altitude), point.time);
        QMetaObject::invokeMethod(&recorder, "positionUpdated", Q_ARG(QGeoPositionInfo, fix));
    }
}
}

// The app's data on a small file system that fills up or is read-only, as
// on a phone that is nearly full: nothing is lost and no failure passes for
// success. Each test mounts a tmpfs of its own (root only; skips without).
class TestFullStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void settingsWriteWithoutRoom_data();
    void settingsWriteWithoutRoom();
    void settingsPrivateFromCreation_data();
    void settingsPrivateFromCreation();
    void rideThatDoesNotFit_data();
    void rideThatDoesNotFit();
    void otherWaysOnAFullDisk_data();
    void otherWaysOnAFullDisk();
    void savesOnAPlainFileSystem();
    void rewriteDuringASaveOnAPlainFileSystem_data();
    void rewriteDuringASaveOnAPlainFileSystem();
    void eachFileWrittenOnceOnAPlainFileSystem();
    void readOnlyRidesFolder();

private:
    QString configFolder() const { return storage->folder() + QStringLiteral("/config"); }
    QString settingsFile() const { return configFolder() + QStringLiteral("/harbour-vantel/harbour-vantel.conf"); }
    QString ridesFolder() const;
    QString rideFile(const QString &id, const char *suffix) const
    {
        return ridesFolder() + QLatin1Char('/') + id + QLatin1String(suffix);
    }
    bool startSettings(ChildSession &child) const;
    // vantel-plainfs mounted in the test's folder, the data folder in it:
    // Mounted, or Unavailable with `why` set where this machine cannot
    // mount it; Failed when the program did not even start.
    enum class Mount { Mounted, Unavailable, Failed };
    Mount mountPlainFs(QScopedPointer<PlainFs> &plain, QString *why);
    bool startStore(ChildSession &child, int rides, const QString &faults = QString()) const;

    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<SmallStorage::Tmpfs> storage;
};

void TestFullStorage::init()
{
    if (!SmallStorage::available())
        QSKIP(qPrintable(SmallStorage::unavailableReason()));
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    storage.reset(new SmallStorage::Tmpfs(dir->filePath(QStringLiteral("storage")), 2 * 1024 * 1024));
    QVERIFY2(storage->isMounted(), qPrintable(storage->error()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(storage->folder() + QStringLiteral("/data")));
}

void TestFullStorage::cleanup()
{
    storage.reset();
    dir.reset();
}

QString TestFullStorage::ridesFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rides");
}

// Settings live in a process of their own each time, as in the app: Qt
// keeps what a process read of a settings file for the whole process.
bool TestFullStorage::startSettings(ChildSession &child) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder());
    return child.start({QString::fromLatin1(kSettingsChildArg)}, env);
}

// In a test function: mounts plainfs into `plain`, failing the test when
// it cannot start and skipping it where FUSE is missing.
#define MOUNT_PLAINFS_OR_SKIP(plain)                                                                                   \
    do {                                                                                                               \
        QString why;                                                                                                   \
        const Mount mount = mountPlainFs(plain, &why);                                                                 \
        QVERIFY2(mount != Mount::Failed, qPrintable(why));                                                             \
        if (mount == Mount::Unavailable)                                                                               \
            QSKIP(qPrintable(why));                                                                                    \
    } while (false)

TestFullStorage::Mount TestFullStorage::mountPlainFs(QScopedPointer<PlainFs> &plain, QString *why)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        *why = QStringLiteral("no /dev/fuse to mount a FUSE file system with");
        return Mount::Unavailable;
    }
    const QString mountPoint = dir->filePath(QStringLiteral("plain"));
    const QString backing = dir->filePath(QStringLiteral("backing"));
    QDir().mkpath(mountPoint);
    QDir().mkpath(backing);
    plain.reset(new PlainFs(backing, mountPoint));
    if (!plain->started) {
        *why = QStringLiteral("vantel-plainfs did not start");
        return Mount::Failed;
    }
    if (!plain->isMounted()) {
        *why = QStringLiteral("the FUSE file system could not be mounted: ") + plain->error();
        return Mount::Unavailable;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(mountPoint + QStringLiteral("/data")));
    return Mount::Mounted;
}

bool TestFullStorage::startStore(ChildSession &child, int rides, const QString &faults) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), QFile::decodeName(qgetenv("XDG_DATA_HOME")));
    if (!faults.isEmpty())
        env = FaultInjection::withFaults(env, faults);
    return child.start({QString::fromLatin1(StoreChild::kArg)}, env)
        && child.ask(QStringLiteral("count")) == QString::number(rides);
}

void TestFullStorage::settingsWriteWithoutRoom_data()
{
    QTest::addColumn<int>("freeBlocks");
    QTest::addColumn<int>("tokenLength");

    QTest::newRow("no block free") << 0 << 40;
    // The lock file beside the settings takes it.
    QTest::newRow("one block free") << 1 << 40;
    // The text needs two blocks beside the lock file's one: it is cut.
    QTest::newRow("two blocks free, text of two") << 2 << 6000;
}

void TestFullStorage::settingsWriteWithoutRoom()
{
    QFETCH(int, freeBlocks);
    QFETCH(int, tokenLength);
    const QString token(tokenLength, QLatin1Char('t'));
    const QString stored = QStringLiteral("Rad@Example.org|%1|false|true|12.25|1").arg(token);
    {
        ChildSession first;
        QVERIFY(startSettings(first));
        for (const QString &command : {QStringLiteral("set email Rad@Example.org"), QStringLiteral("token ") + token,
                                       QStringLiteral("set uploadAutomatically false"),
                                       QStringLiteral("set keepDisplayOn true"),
                                       QStringLiteral("set accuracyLimit 12.25"), QStringLiteral("set colorTheme 1")})
            QCOMPARE(first.ask(command), QStringLiteral("ok"));
        QCOMPARE(first.ask(QStringLiteral("get")), stored);
        QVERIFY(first.finish());
    }
    const QByteArray before = readAll(settingsFile());
    const QStringList filesBefore = filesIn(QFileInfo(settingsFile()).path());
    QVERIFY(storage->leaveFree(freeBlocks));

    ChildSession app;
    QVERIFY(startSettings(app));
    QCOMPARE(app.ask(QStringLiteral("set colorTheme 5")), QStringLiteral("ok"));
    QCOMPARE(app.ask(QStringLiteral("get")), QStringLiteral("Rad@Example.org|%1|false|true|12.25|5").arg(token));
    QCOMPARE(readAll(settingsFile()), before);
    QCOMPARE(filesIn(QFileInfo(settingsFile()).path()), filesBefore);
    {
        // Started again meanwhile, the app finds everything as it was.
        ChildSession again;
        QVERIFY(startSettings(again));
        QCOMPARE(again.ask(QStringLiteral("get")), stored);
        QVERIFY(again.finish());
    }

    // Once there is room, the next write stores the value that did not fit too.
    QVERIFY(storage->leaveFree(64));
    QCOMPARE(app.ask(QStringLiteral("set keepDisplayOn false")), QStringLiteral("ok"));
    QVERIFY(app.finish());
    ChildSession last;
    QVERIFY(startSettings(last));
    QCOMPARE(last.ask(QStringLiteral("get")), QStringLiteral("Rad@Example.org|%1|false|false|12.25|5").arg(token));
    QVERIFY(last.finish());
    QCOMPARE(FileMode::of(settingsFile()), 0600);
}

void TestFullStorage::settingsPrivateFromCreation_data()
{
    QTest::addColumn<int>("folderBefore"); // mode of a settings folder left by an older version, -1 for none
    QTest::newRow("fresh install") << -1;
    QTest::newRow("folder left wide") << 0755;
}

// Every time any file in the settings folder is opened, from the first
// sign-in on, the folder is 0700 and the file no wider than 0600, the
// temporary files that replace it included. Not the lock file beside it,
// which holds the process id and host name only.
void TestFullStorage::settingsPrivateFromCreation()
{
    QFETCH(int, folderBefore);
    const QString folder = QFileInfo(settingsFile()).path();
    if (folderBefore >= 0) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(FileMode::set(folder, folderBefore));
    }
    OpenWatch watch(storage->folder());
    if (!watch.isWatching())
        QSKIP(qPrintable(QStringLiteral("no watch on opened files: ") + watch.error()));
    {
        const FileMode::UsualUmask umask;
        ChildSession app;
        QVERIFY(startSettings(app));
        QCOMPARE(app.ask(QStringLiteral("set email Rad@Example.org")), QStringLiteral("ok"));
        QCOMPARE(app.ask(QStringLiteral("token secret")), QStringLiteral("ok"));
        QCOMPARE(app.ask(QStringLiteral("set colorTheme 3")), QStringLiteral("ok"));
        QVERIFY(app.finish());
    }
    const QList<OpenWatch::Open> opens = watch.stop();
    QVERIFY(watch.isWatching());

    int settingsOpens = 0;
    for (const OpenWatch::Open &open : opens) {
        if (QFileInfo(open.path).path() != folder || open.path.endsWith(QLatin1String(".lock")))
            continue;
        ++settingsOpens;
        const QString what = QStringLiteral("%1 opened with mode %2 in a folder of mode %3")
                                 .arg(open.path, QString::number(open.mode, 8), QString::number(open.folderMode, 8));
        QVERIFY2((open.mode & 077) == 0, qPrintable(what));
        QVERIFY2(open.folderMode == 0700, qPrintable(what));
    }
    // The file made empty, read, written through a temporary file: all seen.
    QVERIFY2(settingsOpens >= 3, qPrintable(QString::number(settingsOpens)));
    QCOMPARE(FileMode::of(folder), 0700);
    QCOMPARE(FileMode::of(settingsFile()), 0600);
}

void TestFullStorage::rideThatDoesNotFit_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<int>("blocksShort"); // below what the GPX file needs, -1 for room for the GPX alone

    QTest::newRow("recorded, no block free") << true << 1000;
    QTest::newRow("recorded, the track one block short") << true << 1;
    QTest::newRow("recorded, room for the track only") << true << -1;
    QTest::newRow("manual, no block free") << false << 1000;
}

// A save that does not fit fails as a whole: no row, no file of it left.
// The recorder keeps its track, and once there is room the same save gives
// the ride, whole, under the id it would have had.
void TestFullStorage::rideThatDoesNotFit()
{
    QFETCH(bool, recorded);
    QFETCH(int, blocksShort);

    RideStore store;
    const QString earlier = store.addManual(utc(2024, 5, 1, 10, 0, 0), 8.0, QStringLiteral("Alt"), QString(), QString());
    QVERIFY(!earlier.isNull());
    const QByteArray earlierFile = readAll(rideFile(earlier, ".json"));
    const QStringList filesBefore = filesIn(ridesFolder());

    const Track track = sampleTrack(utc(2024, 6, 1, 10, 0, 0), 200);
    QTest::ignoreMessage(QtWarningMsg, "vantel: no position source -- recording will not work");
    Recorder recorder(nullptr, nullptr);
    store.recorder = &recorder;
    record(recorder, track);
    QCOMPARE(recorder.pointCount(), 200);
    const qint64 gpxBlocks = (track.toGpx(QStringLiteral("Runde")).size() + SmallStorage::kBlock - 1) / SmallStorage::kBlock;
    QVERIFY(gpxBlocks > 4);
    QVERIFY(storage->leaveFree(blocksShort < 0 ? gpxBlocks : qMax<qint64>(0, gpxBlocks - blocksShort)));

    const auto save = [&] {
        return recorded ? store.saveRecording(QStringLiteral("Runde"), QStringLiteral("Rad"), QString())
                        : store.addManual(utc(2024, 6, 1, 10, 0, 0), 12.5, QStringLiteral("Runde"), QString(), QString());
    };
    QSignalSpy countSpy(&store, &RideStore::countChanged);
    QVERIFY(save().isNull());
    QCOMPARE(countSpy.count(), 0);
    QCOMPARE(store.count(), 1);
    QCOMPARE(filesIn(ridesFolder()), filesBefore);
    QCOMPARE(readAll(rideFile(earlier, ".json")), earlierFile);
    QCOMPARE(recorder.pointCount(), 200);

    QVERIFY(storage->leaveFree(gpxBlocks + 16));
    const QString id = save();
    QCOMPARE(id, QStringLiteral("2024-06-01T100000"));
    QCOMPARE(store.count(), 2);
    QCOMPARE(RideStore().ride(id).value(QStringLiteral("title")).toString(), QStringLiteral("Runde"));
    Track loaded;
    QCOMPARE(store.loadTrack(id, &loaded), recorded);
    if (recorded) {
        QCOMPARE(loaded.points().size(), 200);
        QCOMPARE(store.ride(id).value(QStringLiteral("distance")).toDouble(), track.distance());
    }
    QCOMPARE(filesIn(ridesFolder()).size(), filesBefore.size() + (recorded ? 2 : 1));
}

void TestFullStorage::otherWaysOnAFullDisk_data()
{
    QTest::addColumn<QString>("refused"); // fault rules refusing the ways before
    QTest::addColumn<QString>("save");

    const QString noUnnamed = QLatin1String(StoreChild::kNoUnnamed);
    const QString noLinking = QLatin1String(StoreChild::kNoLinking);
    QTest::newRow("hidden temporary file") << noUnnamed << "record";
    QTest::newRow("hidden temporary file, manual ride") << noUnnamed << "manual";
    QTest::newRow("written in place") << noLinking << "record";
    QTest::newRow("written in place, manual ride") << noLinking << "manual";
}

// A disk that is really full, met on the ways that a file system without
// unnamed files or links leaves: nothing of the save stays, not even a
// name made in place, and the save made again once there is room stores
// the ride.
void TestFullStorage::otherWaysOnAFullDisk()
{
    QFETCH(QString, refused);
    QFETCH(QString, save);
    QVERIFY(QDir().mkpath(ridesFolder()));
    QVERIFY(storage->leaveFree(0));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), storage->folder() + QStringLiteral("/data"));
    ChildSession app;
    QVERIFY(app.start({QString::fromLatin1(StoreChild::kArg)}, FaultInjection::withFaults(env, refused)));
    QCOMPARE(app.ask(QStringLiteral("count")), QStringLiteral("0"));
    const QString command = save + QStringLiteral(" 0 Runde");
    QCOMPARE(app.ask(command), QString());
    QCOMPARE(filesIn(ridesFolder()), QStringList());

    QVERIFY(storage->leaveFree(16));
    const QString id = app.ask(command);
    QCOMPARE(id, rideFileId(StoreChild::startAt(0)));
    QVERIFY(app.finish());
    QCOMPARE(filesIn(ridesFolder()).size(), save == QLatin1String("record") ? 2 : 1);
    QCOMPARE(RideStore().ride(id).value(QStringLiteral("title")).toString(), QStringLiteral("Runde"));
}

// A file system that offers none of the ways to claim a name but the last,
// as FAT through FUSE: rides are saved, rewritten and removed all the same,
// and a second save at the same second moves on.
void TestFullStorage::savesOnAPlainFileSystem()
{
    QScopedPointer<PlainFs> plain;
    MOUNT_PLAINFS_OR_SKIP(plain);

    RideStore store;
    // The file system really refuses the other ways.
    const QByteArray folder = QFile::encodeName(ridesFolder());
    const int unnamed = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0)
        ::close(unnamed);
    QVERIFY2(unnamed < 0, "unnamed files");
    QVERIFY(QFile(ridesFolder() + QStringLiteral("/probe")).open(QIODevice::WriteOnly));
    const QByteArray probe = folder + "/probe";
    QVERIFY2(::link(probe.constData(), QByteArray(folder + "/probe-link").constData()) != 0, "hard links");
    QVERIFY2(::renameat2(AT_FDCWD, probe.constData(), AT_FDCWD, QByteArray(folder + "/probe-renamed").constData(),
                         RENAME_NOREPLACE) != 0,
             "renames that do not replace");
    QVERIFY(QFile::remove(ridesFolder() + QStringLiteral("/probe")));

    QTest::ignoreMessage(QtWarningMsg, "vantel: no position source -- recording will not work");
    Recorder recorder(nullptr, nullptr);
    store.recorder = &recorder;
    record(recorder, sampleTrack(utc(2024, 6, 1, 10, 0, 0), 200));
    const QString recorded = store.saveRecording(QStringLiteral("Runde"), QString(), QString());
    QCOMPARE(recorded, QStringLiteral("2024-06-01T100000"));
    const QString manual = store.addManual(utc(2024, 6, 1, 10, 0, 0), 3.0, QStringLiteral("Hand"), QString(), QString());
    QCOMPARE(manual, QStringLiteral("2024-06-01T100001"));
    store.markUploaded(recorded, 7);
    QCOMPARE(filesIn(ridesFolder()), (QStringList{recorded + QStringLiteral(".gpx"), recorded + QStringLiteral(".json"),
                                                  manual + QStringLiteral(".json")}));
    RideStore again;
    QCOMPARE(again.count(), 2);
    QCOMPARE(again.ride(recorded).value(QStringLiteral("remoteId")).toLongLong(), Q_INT64_C(7));
    QCOMPARE(again.ride(manual).value(QStringLiteral("title")).toString(), QStringLiteral("Hand"));
    Track loaded;
    QVERIFY(again.loadTrack(recorded, &loaded));
    QCOMPARE(loaded.points().size(), 200);
    QVERIFY(again.remove(recorded));
    QVERIFY(again.remove(manual));
    QCOMPARE(filesIn(ridesFolder()), QStringList());
}

void TestFullStorage::rewriteDuringASaveOnAPlainFileSystem_data()
{
    QTest::addColumn<bool>("stalled"); // the save stops long before it writes
    QTest::addColumn<int>("moves");    // seconds the save moves on by

    QTest::newRow("the empty file just made") << false << 0;
    QTest::newRow("the empty file made long ago") << true << 1;
}

// Where only the in-place way is left, one process removes a ride and
// saves a new one at its second; between the making of the file and its
// bytes, the other process, which still has the removed ride's row, marks
// it uploaded. A file just made is left alone as a save in progress; an
// older one is repaired, and the save moves on. The id given holds the
// ride it was given for.
void TestFullStorage::rewriteDuringASaveOnAPlainFileSystem()
{
    QFETCH(bool, stalled);
    QFETCH(int, moves);
    QScopedPointer<PlainFs> plain;
    MOUNT_PLAINFS_OR_SKIP(plain);
    const QString id = rideFileId(StoreChild::startAt(0));
    QCOMPARE(RideStore().addManual(StoreChild::startAt(0), 4.0, QStringLiteral("alt"), QString(), QString()), id);
    ChildSession marking;
    ChildSession saving;
    QVERIFY(startStore(marking, 1));
    QVERIFY(startStore(saving, 1, QStringLiteral("write@/%1.json#1=stop").arg(id)));
    QCOMPARE(saving.ask(QStringLiteral("remove ") + id), QStringLiteral("true"));
    saving.send(QStringLiteral("manual 0 neu"));
    QVERIFY2(FaultInjection::waitStopped(saving.processId(), 20000), "the save did not come to its write");
    QCOMPARE(readAll(rideFile(id, ".json")), QByteArray());
    if (stalled) {
        const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-60);
        QFile file(rideFile(id, ".json"));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    QCOMPARE(marking.ask(QStringLiteral("mark %1 5").arg(id)), QStringLiteral("ok"));
    QCOMPARE(::kill(pid_t(saving.processId()), SIGCONT), 0);
    const QString saved = saving.answer();
    QCOMPARE(saved, rideFileId(StoreChild::startAt(0).addSecs(moves)));
    QVERIFY(saving.finish());
    QVERIFY(marking.finish());

    RideStore again;
    QCOMPARE(again.count(), 1 + moves);
    QCOMPARE(again.ride(saved).value(QStringLiteral("title")).toString(), QStringLiteral("neu"));
    if (stalled)
        QVERIFY(again.ride(id).value(QStringLiteral("uploaded")).toBool());
}

// The file system refuses renames that do not replace and links alike: the
// file that meets that is written once more, in place, and every file
// after it only so. A write in the rides folder beyond that kills the
// child.
void TestFullStorage::eachFileWrittenOnceOnAPlainFileSystem()
{
    QScopedPointer<PlainFs> plain;
    MOUNT_PLAINFS_OR_SKIP(plain);
    // Two recorded rides, each file written in one call: the first track
    // twice, then three files once.
    constexpr int kWrites = 5;
    ChildSession child;
    QVERIFY(startStore(child, 0, QStringLiteral("write@/rides/#%1=kill").arg(kWrites + 1)));
    QCOMPARE(child.ask(QStringLiteral("record 0 neu")), rideFileId(StoreChild::startAt(0)));
    QCOMPARE(child.ask(QStringLiteral("record 1 zwei")), rideFileId(StoreChild::startAt(1)));
    QVERIFY(child.finish());
    QCOMPARE(filesIn(ridesFolder()).size(), 4);
    RideStore store;
    QCOMPARE(store.count(), 2);
    QCOMPARE(store.ride(rideFileId(StoreChild::startAt(1))).value(QStringLiteral("title")).toString(),
             QStringLiteral("zwei"));
}

// Nothing can be removed or rewritten in a folder mounted read-only: that
// is said, and nothing is dropped from the rows or forgotten meanwhile.
void TestFullStorage::readOnlyRidesFolder()
{
    RideStore store;
    QTest::ignoreMessage(QtWarningMsg, "vantel: no position source -- recording will not work");
    Recorder recorder(nullptr, nullptr);
    store.recorder = &recorder;
    record(recorder, sampleTrack(utc(2024, 6, 1, 10, 0, 0), 20));
    const QString recorded = store.saveRecording(QStringLiteral("Runde"), QString(), QString());
    const QString manual = store.addManual(utc(2024, 6, 2, 10, 0, 0), 3.0, QString(), QString(), QString());
    QVERIFY(!recorded.isNull() && !manual.isNull());
    const QStringList filesBefore = filesIn(ridesFolder());
    const QByteArray recordedFile = readAll(rideFile(recorded, ".json"));

    QVERIFY(storage->makeReadOnly(ridesFolder()));
    QSignalSpy countSpy(&store, &RideStore::countChanged);
    QVERIFY(!store.remove(recorded));
    QVERIFY(!store.remove(manual));
    QCOMPARE(store.count(), 2);
    QCOMPARE(countSpy.count(), 0);
    QVERIFY(store.addManual(utc(2024, 6, 3, 10, 0, 0), 1.0, QString(), QString(), QString()).isNull());

    // In memory only while the folder cannot take it ...
    store.setTrackState(recorded, 1);
    QCOMPARE(store.ride(recorded).value(QStringLiteral("trackState")).toInt(), 1);
    QCOMPARE(readAll(rideFile(recorded, ".json")), recordedFile);
    QCOMPARE(filesIn(ridesFolder()), filesBefore);

    // ... and written with the next change of the ride that can be.
    QVERIFY(storage->makeWritable(ridesFolder()));
    store.markUploaded(recorded, 4711);
    const Ride written = Ride::fromMap(Json::parse(readAll(rideFile(recorded, ".json"))).toMap());
    QCOMPARE(written.trackState, 1);
    QVERIFY(written.uploaded);
    QCOMPARE(written.remoteId, Q_INT64_C(4711));

    QVERIFY(store.remove(recorded));
    QVERIFY(store.remove(manual));
    QCOMPARE(store.count(), 0);
    QVERIFY(filesIn(ridesFolder()).isEmpty());
}

VANTEL_TEST_MAIN_WITH(QCoreApplication, TestFullStorage,
                      VANTEL_CHILD_MODE(kSettingsChildArg, settingsChild);
                      VANTEL_CHILD_MODE(StoreChild::kArg, StoreChild::run); SmallStorage::enterPrivateMounts())

#include "tst_fullstorage.moc"
