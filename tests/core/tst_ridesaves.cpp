#include "childsession.h"
#include "faultinjection.h"
#include "json.h"
#include "ride.h"
#include "ridefixtures.h"
#include "ridestore.h"
#include "storechild.h"
#include "testmain.h"
#include "track.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

using StoreChild::kNoLinking;
using StoreChild::kNoRenaming;
using StoreChild::kNoUnnamed;
using StoreChild::kTrackPoints;

namespace {
// The ids of rides saved at StoreChild::startAt(0) and a second later.
const char kFirstId[] = "2024-06-01T100000";
const char kNextId[] = "2024-06-01T100001";

QString rules(const QString &first, const QString &second)
{
    return first.isEmpty() ? second : second.isEmpty() ? first : first + QLatin1Char(';') + second;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList hiddenOnly(const QStringList &names)
{
    QStringList hidden;
    for (const QString &name : names) {
        if (name.startsWith(QLatin1Char('.')))
            hidden << name;
    }
    return hidden;
}
// A store child's command in a trace of strace -y: its line and its
// calls ("name arguments"), from the read of its line to the write of its
// answer.
struct TracedCommand
{
    QString line;
    QStringList calls;
};

QList<TracedCommand> tracedCommands(const QString &trace)
{
    static const QRegularExpression callLine(QStringLiteral(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+))"));
    QList<TracedCommand> commands;
    bool answered = true;
    for (const QString &line : trace.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch call = callLine.match(line);
        if (!call.hasMatch())
            continue;
        const QString name = call.captured(1);
        const QString arguments = call.captured(2);
        if (name == QLatin1String("read") && arguments.startsWith(QLatin1String("0<"))) {
            const int quote = arguments.indexOf(QLatin1Char('"'));
            commands.append({arguments.mid(quote + 1, arguments.indexOf(QLatin1String("\\n")) - quote - 1), {}});
            answered = false;
        } else if (name == QLatin1String("write") && arguments.startsWith(QLatin1String("1<"))) {
            answered = true;
        } else if (!answered) {
            commands.last().calls << name + QLatin1Char(' ') + arguments;
        }
    }
    return commands;
}
}

// Saves of new rides as a file system, a full disk or a dying battery meet
// them, in child processes whose system calls fail, stop or die on cue:
// every way of claiming a name gives whole files and replaces nothing, a
// disk that fails fails the save at once, a killed save leaves no copy for
// long, and the rides folder is synced before the id is given.
class TestRideSaves : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void claimingWays_data();
    void claimingWays();
    void diskFailures_data();
    void diskFailures();
    void nameTakenBetweenTheFiles_data();
    void nameTakenBetweenTheFiles();
    void killedSaves_data();
    void killedSaves();
    void removeTakesItsLeftovers_data();
    void removeTakesItsLeftovers();
    void unreadableFileLeftAlone();
    void syncedBeforeTheIdIsGiven_data();
    void syncedBeforeTheIdIsGiven();
    void rewriteDuringAnInPlaceSave_data();
    void rewriteDuringAnInPlaceSave();
    void takeBackFailsAfterTheFolderSync_data();
    void takeBackFailsAfterTheFolderSync();
    void keptSaveSyncsTheFolder_data();
    void keptSaveSyncsTheFolder();
    void refusedLinkRemembered();
    void passingLinkErrorsForgotten_data();
    void passingLinkErrorsForgotten();
    void fifoAtARideFile_data();
    void fifoAtARideFile();
    void terminalAtARideFile_data();
    void terminalAtARideFile();
    void rewritesAndRemovalsSynced();
    void statxRefused_data();
    void statxRefused();
    void removedWhenTheFolderSyncFails_data();
    void removedWhenTheFolderSyncFails();

private:
    QString ridesFolder() const;
    QString rideFile(const QString &id, const char *suffix) const
    {
        return ridesFolder() + QLatin1Char('/') + id + QLatin1String(suffix);
    }
    QStringList files() const;
    QProcessEnvironment childEnvironment() const;
    // Starts a process of the app, with `faults` in force, that has read
    // the folder and found `rides` rides.
    bool start(ChildSession &child, const QString &faults, int rides = 0) const;
    // Another ride at the id, written as a second process would: its files
    // and their bytes.
    QHash<QString, QByteArray> writeOtherRide(const QString &id, bool withTrack = true) const;
    void verifyRide(const QString &id, const QString &title, bool recorded) const;
    void ageLeftovers(int seconds) const;
    // Dates a file `seconds` back, as if it had not changed since.
    static void age(const QString &path, int seconds);
    // Arguments for strace to run a store child, tracing `calls`, with
    // `faults` in force for the child alone; empty with `why` set when
    // strace cannot trace here.
    QStringList tracing(const QString &trace, const QString &calls, const QString &faults, QString *why) const;
    // A ride made by this process, as a start long before would have.
    QString storeOldRide(const QString &title) const;

    QScopedPointer<QTemporaryDir> dataHome;
};

void TestRideSaves::init()
{
    dataHome.reset(new QTemporaryDir);
    QVERIFY(dataHome->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome->path()));
}

void TestRideSaves::cleanup()
{
    dataHome.reset();
}

QString TestRideSaves::ridesFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rides");
}

QStringList TestRideSaves::files() const
{
    return QDir(ridesFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QProcessEnvironment TestRideSaves::childEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome->path());
    return env;
}

bool TestRideSaves::start(ChildSession &child, const QString &faults, int rides) const
{
    QProcessEnvironment env = childEnvironment();
    if (!faults.isEmpty())
        env = FaultInjection::withFaults(env, faults);
    return child.start({QString::fromLatin1(StoreChild::kArg)}, env)
        && child.ask(QStringLiteral("count")) == QString::number(rides);
}

QHash<QString, QByteArray> TestRideSaves::writeOtherRide(const QString &id, bool withTrack) const
{
    Ride other;
    other.id = id;
    other.start = QDateTime::fromString(id, QStringLiteral("yyyy-MM-dd'T'HHmmss"));
    other.start.setTimeSpec(Qt::UTC);
    other.distance = 7000.0;
    other.title = QStringLiteral("andere");
    QHash<QString, QByteArray> made{{rideFile(id, ".json"), Json::serialize(other.toMap())}};
    if (withTrack)
        made.insert(rideFile(id, ".gpx"), RideFixtures::sampleTrack(other.start, 3).toGpx(QStringLiteral("andere")));
    QDir().mkpath(ridesFolder());
    for (auto it = made.constBegin(); it != made.constEnd(); ++it) {
        if (!writeBytes(it.key(), it.value()))
            return {};
    }
    return made;
}

void TestRideSaves::verifyRide(const QString &id, const QString &title, bool recorded) const
{
    QString error;
    const QVariant parsed = Json::parse(readAll(rideFile(id, ".json")), &error);
    QVERIFY2(parsed.type() == QVariant::Map, qPrintable(id + QStringLiteral(".json: ") + error));
    const Ride ride = Ride::fromMap(parsed.toMap());
    QCOMPARE(ride.id, id);
    QCOMPARE(rideFileId(ride.start), id);
    QCOMPARE(ride.title, title);
    QCOMPARE(ride.manual, !recorded);
    Track track;
    QString name;
    QCOMPARE(track.loadGpx(readAll(rideFile(id, ".gpx")), &name), recorded);
    if (recorded) {
        QCOMPARE(name, title);
        QCOMPARE(track.points().size(), kTrackPoints);
    }
}

// Leftovers look as old as a killed save long ago would.
void TestRideSaves::ageLeftovers(int seconds) const
{
    for (const QString &name : hiddenOnly(files()))
        age(ridesFolder() + QLatin1Char('/') + name, seconds);
}

void TestRideSaves::age(const QString &path, int seconds)
{
    struct timeval times[2] {};
    times[0].tv_sec = times[1].tv_sec = time_t(QDateTime::currentSecsSinceEpoch() - seconds);
    QVERIFY(::utimes(QFile::encodeName(path).constData(), times) == 0);
}

QStringList TestRideSaves::tracing(const QString &trace, const QString &calls, const QString &faults,
                                   QString *why) const
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        *why = QStringLiteral("strace is not installed (scripts/install-deps installs it)");
        return {};
    }
    QProcess probe;
    probe.start(strace, {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                         QStringLiteral("true")});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        *why = QStringLiteral("strace cannot trace here (no ptrace rights?): ")
            + QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
        return {};
    }
    QStringList args{strace,
                     QStringLiteral("-f"),
                     QStringLiteral("-y"),
                     QStringLiteral("-qq"),
                     QStringLiteral("-s"),
                     QStringLiteral("40"),
                     QStringLiteral("-o"),
                     trace,
                     QStringLiteral("-e"),
                     QStringLiteral("trace=") + calls};
    if (!faults.isEmpty()) {
        // For the traced program alone, not for the tracer.
        const QProcessEnvironment env = FaultInjection::withFaults(childEnvironment(), faults);
        for (const QString &name : {QStringLiteral("LD_PRELOAD"), QStringLiteral("VANTEL_FAULTS"),
                                    QStringLiteral("ASAN_OPTIONS")})
            args << QStringLiteral("-E") << name + QLatin1Char('=') + env.value(name);
    }
    args << QCoreApplication::applicationFilePath() << QString::fromLatin1(StoreChild::kArg);
    return args;
}

QString TestRideSaves::storeOldRide(const QString &title) const
{
    RideStore store;
    return store.addManual(StoreChild::startAt(0), 4.0, title, QString(), QString());
}

void TestRideSaves::claimingWays_data()
{
    QTest::addColumn<QString>("refused"); // fault rules refusing the ways before
    QTest::addColumn<QString>("naming");  // the call that gives the first file its name
    QTest::addColumn<QString>("save");    // "record" or "manual"

    QTest::newRow("unnamed file linked") << "" << "linkat" << "record";
    QTest::newRow("unnamed file linked, manual ride") << "" << "linkat" << "manual";
    QTest::newRow("no unnamed files (EOPNOTSUPP)") << kNoUnnamed << "renameat2" << "record";
    QTest::newRow("a kernel without unnamed files (EISDIR)") << "open_tmpfile=EISDIR" << "renameat2" << "record";
    QTest::newRow("no /proc to link from (ENOENT)") << "linkat=ENOENT" << "renameat2" << "record";
    QTest::newRow("link from /proc refused (EACCES)") << "linkat=EACCES" << "renameat2" << "manual";
    QTest::newRow("link refused (EPERM)") << "linkat=EPERM" << "renameat2" << "record";
    QTest::newRow("link across mounts (EXDEV)") << "linkat=EXDEV" << "renameat2" << "record";
    QTest::newRow("rename flags blocked by a filter (EPERM)")
        << QStringLiteral("%1;renameat2=EPERM").arg(kNoUnnamed) << "link" << "record";
    QTest::newRow("rename without flags (EINVAL)") << kNoRenaming << "link" << "record";
    QTest::newRow("rename with flags unknown (ENOSYS)")
        << QStringLiteral("%1;renameat2=ENOSYS").arg(kNoUnnamed) << "link" << "manual";
    QTest::newRow("no hard links (EPERM)") << kNoLinking << "open" << "record";
    QTest::newRow("no hard links (EOPNOTSUPP), manual ride")
        << QStringLiteral("%1;link=EOPNOTSUPP").arg(kNoRenaming) << "open" << "manual";
    QTest::newRow("no hidden temporary file (EACCES)")
        << QStringLiteral("%1;open@/.2024=EACCES").arg(kNoUnnamed) << "open" << "record";
}

// The save is stopped right before the call that claims its first file's
// name, which shows that it took that way; another process then stores a
// ride at that second. The save moves on by a second and replaces nothing.
void TestRideSaves::claimingWays()
{
    QFETCH(QString, refused);
    QFETCH(QString, naming);
    QFETCH(QString, save);
    const bool recorded = save == QLatin1String("record");
    // Only a call on the file's own name, not on a temporary one.
    const QString stop = QStringLiteral("%1@/%2%3#1=stop").arg(naming, QLatin1String(kFirstId),
                                                               QLatin1String(recorded ? ".gpx" : ".json"));
    ChildSession child;
    QVERIFY(start(child, rules(refused, stop)));
    child.send(save + QStringLiteral(" 0 neu"));
    QVERIFY2(FaultInjection::waitStopped(child.processId(), 20000), "the save did not come to that call");
    const QHash<QString, QByteArray> other = writeOtherRide(QString::fromLatin1(kFirstId));
    QVERIFY(!other.isEmpty());
    QCOMPARE(::kill(pid_t(child.processId()), SIGCONT), 0);
    QCOMPARE(child.answer(), QString::fromLatin1(kNextId));
    QVERIFY(child.finish());

    for (auto it = other.constBegin(); it != other.constEnd(); ++it)
        QCOMPARE(readAll(it.key()), it.value());
    verifyRide(QString::fromLatin1(kNextId), QStringLiteral("neu"), recorded);
    QStringList wanted{QStringLiteral("%1.gpx").arg(kFirstId), QStringLiteral("%1.json").arg(kFirstId),
                       QStringLiteral("%1.json").arg(kNextId)};
    if (recorded)
        wanted << QStringLiteral("%1.gpx").arg(kNextId);
    wanted.sort();
    QCOMPARE(files(), wanted);
    QCOMPARE(RideStore().count(), 2);
}

void TestRideSaves::diskFailures_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("save");
    QTest::addColumn<bool>("saved"); // the first save goes through all the same

    // "#1": once only, so that trying another way would store the ride.
    QTest::newRow("track does not fit") << "write@rides#1=ENOSPC" << "record" << false;
    QTest::newRow("ride file does not fit") << "write@rides#2=ENOSPC" << "record" << false;
    QTest::newRow("manual ride does not fit") << "write@rides#1=EDQUOT" << "manual" << false;
    QTest::newRow("track not synced (EIO)") << "fsync#1=EIO" << "record" << false;
    QTest::newRow("name not made on a full disk") << "linkat#1=ENOSPC" << "record" << false;
    QTest::newRow("read-only file system") << "open_tmpfile#1=EROFS" << "manual" << false;
    QTest::newRow("renamed, quota reached") << QStringLiteral("%1;renameat2#1=EDQUOT").arg(kNoUnnamed) << "record"
                                            << false;
    QTest::newRow("hidden temporary file does not fit")
        << QStringLiteral("%1;write@rides#1=ENOSPC").arg(kNoUnnamed) << "record" << false;
    QTest::newRow("linked, disk full") << QStringLiteral("%1;link#2=ENOSPC").arg(kNoRenaming) << "record" << false;
    QTest::newRow("in place, track does not fit")
        << QStringLiteral("%1;write@rides#1=ENOSPC").arg(kNoLinking) << "record" << false;
    QTest::newRow("in place, ride file fails (EIO)")
        << QStringLiteral("%1;write@rides#2=EIO").arg(kNoLinking) << "record" << false;
    QTest::newRow("folder not synced") << "fsync#3=EIO" << "record" << false;
    QTest::newRow("folder not synced, manual ride") << "fsync#2=EIO" << "manual" << false;
    QTest::newRow("no sync on this file system (EINVAL)") << "fsync=EINVAL" << "record" << true;
    // Whether the name still refers to the file cannot be told: moving on
    // would store the ride twice.
    QTest::newRow("in place, the name not looked up after the sync (EIO)")
        << QStringLiteral("%1;stat@/%2.json#1=EIO").arg(kNoLinking, kFirstId) << "record" << true;
}

// A full, failing or read-only disk fails the save as a whole, without
// trying further ways, and leaves nothing; the same save made again then
// stores the ride under the id it would have had.
void TestRideSaves::diskFailures()
{
    QFETCH(QString, faults);
    QFETCH(QString, save);
    QFETCH(bool, saved);
    const bool recorded = save == QLatin1String("record");
    ChildSession child;
    QVERIFY(start(child, faults));
    const QString command = save + QStringLiteral(" 0 neu");
    if (!saved) {
        QCOMPARE(child.ask(command), QString());
        QCOMPARE(files(), QStringList());
        QCOMPARE(child.ask(QStringLiteral("count")), QStringLiteral("0"));
    }
    QCOMPARE(child.ask(command), QString::fromLatin1(kFirstId));
    QVERIFY(child.finish());
    verifyRide(QString::fromLatin1(kFirstId), QStringLiteral("neu"), recorded);
    QCOMPARE(files().size(), recorded ? 2 : 1);
}

void TestRideSaves::nameTakenBetweenTheFiles_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("answer");

    QTest::newRow("the track goes, the ride moves on") << "" << kNextId;
    QTest::newRow("the track cannot go: the save fails")
        << QStringLiteral("unlink@/%1.gpx=EACCES").arg(kFirstId) << "";
}

// The track is named, then another process takes the ride file's name.
// The track is taken back, so that it is never shown as the other ride's;
// when it cannot be, the save says so instead of moving on.
void TestRideSaves::nameTakenBetweenTheFiles()
{
    QFETCH(QString, faults);
    QFETCH(QString, answer);
    const QString first = QString::fromLatin1(kFirstId);
    ChildSession child;
    QVERIFY(start(child, rules(faults, QStringLiteral("linkat@/%1.json#1=stop").arg(kFirstId))));
    child.send(QStringLiteral("record 0 neu"));
    QVERIFY(FaultInjection::waitStopped(child.processId(), 20000));
    QVERIFY(QFileInfo::exists(rideFile(first, ".gpx")));
    const QHash<QString, QByteArray> other = writeOtherRide(first, false);
    QVERIFY(!other.isEmpty());
    QCOMPARE(::kill(pid_t(child.processId()), SIGCONT), 0);
    QCOMPARE(child.answer(), answer);
    QVERIFY(child.finish());

    QCOMPARE(readAll(rideFile(first, ".json")), other.value(rideFile(first, ".json")));
    if (answer.isEmpty()) {
        // Said, and the track still there for a save that can be made again.
        QCOMPARE(files(), (QStringList{first + QStringLiteral(".gpx"), first + QStringLiteral(".json")}));
    } else {
        verifyRide(answer, QStringLiteral("neu"), true);
        QCOMPARE(files(), (QStringList{first + QStringLiteral(".json"), answer + QStringLiteral(".gpx"),
                                       answer + QStringLiteral(".json")}));
    }
}

void TestRideSaves::killedSaves_data()
{
    QTest::addColumn<QStringList>("commands"); // the last one is killed
    QTest::addColumn<QString>("faults");
    QTest::addColumn<bool>("leftover"); // a hidden temporary file stays behind

    const QStringList record{QStringLiteral("record 0 neu")};
    const QStringList manual{QStringLiteral("manual 0 neu")};
    const auto with = [](const char *refused, const QString &kill) { return rules(QLatin1String(refused), kill); };
    QTest::newRow("unnamed: before the track") << record << "open_tmpfile#1=kill" << false;
    QTest::newRow("unnamed: writing the track") << record << "write@rides#1=kill" << false;
    QTest::newRow("unnamed: syncing the track") << record << "fsync#1=kill" << false;
    QTest::newRow("unnamed: naming the track")
        << record << QStringLiteral("linkat@/%1.gpx#1=kill").arg(kFirstId) << false;
    QTest::newRow("unnamed: naming the ride file")
        << record << QStringLiteral("linkat@/%1.json#1=kill").arg(kFirstId) << false;
    QTest::newRow("unnamed: syncing the folder") << record << "fsync#3=kill" << false;
    QTest::newRow("unnamed: naming a manual ride")
        << manual << QStringLiteral("linkat@/%1.json#1=kill").arg(kFirstId) << false;
    QTest::newRow("temporary: writing the track") << record << with(kNoUnnamed, "write@rides#1=kill") << true;
    QTest::newRow("temporary: syncing the track") << record << with(kNoUnnamed, "fsync#1=kill") << true;
    QTest::newRow("temporary: renaming the track") << record << with(kNoUnnamed, "renameat2#1=kill") << true;
    QTest::newRow("temporary: renaming the ride file") << record << with(kNoUnnamed, "renameat2#2=kill") << true;
    QTest::newRow("temporary: renaming a manual ride") << manual << with(kNoUnnamed, "renameat2#1=kill") << true;
    QTest::newRow("linked: linking the track") << record << with(kNoRenaming, "link#1=kill") << true;
    QTest::newRow("linked: before the temporary name goes")
        << record << with(kNoRenaming, "unlink@/.2024#1=kill") << true;
    QTest::newRow("in place: writing the track")
        << record << with(kNoLinking, QStringLiteral("write@/%1.gpx#1=kill").arg(kFirstId)) << false;
    QTest::newRow("in place: making the ride file")
        << record << with(kNoLinking, QStringLiteral("open@/%1.json#1=kill").arg(kFirstId)) << false;
    QTest::newRow("rewrite: before the rename")
        << QStringList{QStringLiteral("manual 0 alt"), QStringLiteral("mark %1 5").arg(kFirstId)}
        << "rename#1=kill" << true;
}

// A save (or a rewrite) killed at each step. What it leaves is whole or is
// no ride; a new store spares a young leftover, which may be a second
// process's save in progress, and removes it once it is older than an hour.
// The same save made again then stores the ride whole.
void TestRideSaves::killedSaves()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, faults);
    QFETCH(bool, leftover);
    {
        ChildSession child;
        QVERIFY(start(child, faults));
        for (int i = 0; i + 1 < commands.size(); ++i)
            QCOMPARE(child.ask(commands.at(i)), QString::fromLatin1(kFirstId));
        const QString answer = child.ask(commands.last());
        QVERIFY2(answer.startsWith(QLatin1String("! no answer")), qPrintable(answer));
        QVERIFY(!child.finish());
    }
    const QStringList afterKill = files();
    QCOMPARE(!hiddenOnly(afterKill).isEmpty(), leftover);

    { RideStore young; }
    QCOMPARE(files(), afterKill);
    ageLeftovers(2 * 3600);
    RideStore store;
    QStringList visible = afterKill;
    for (const QString &name : hiddenOnly(afterKill))
        visible.removeOne(name);
    QCOMPARE(files(), visible);
    for (int row = 0; row < store.rowCount(); ++row) {
        const QString id = store.data(store.index(row), RideStore::RideIdRole).toString();
        QVERIFY(QDir(ridesFolder()).exists(id + QStringLiteral(".json")));
        Track track;
        if (store.loadTrack(id, &track))
            QCOMPARE(track.points().size(), kTrackPoints);
    }

    ChildSession again;
    QVERIFY(start(again, QString(), store.count()));
    const QStringList words = commands.last().split(QLatin1Char(' '));
    if (words.first() == QLatin1String("mark")) {
        QCOMPARE(store.count(), 1);
        QCOMPARE(again.ask(commands.last()), QStringLiteral("ok"));
    } else {
        const QString id = again.ask(commands.last());
        QVERIFY2(id == QLatin1String(kFirstId) || id == QLatin1String(kNextId), qPrintable(id));
        verifyRide(id, QStringLiteral("neu"), words.first() == QLatin1String("record"));
    }
    QVERIFY(again.finish());
    QCOMPARE(hiddenOnly(files()), QStringList());
}

void TestRideSaves::removeTakesItsLeftovers_data()
{
    QTest::addColumn<QString>("faults"); // of the save that leaves one
    QTest::addColumn<bool>("killed");    // else the same process saves again and removes

    QTest::newRow("a killed save of another process")
        << rules(QLatin1String(kNoUnnamed), QStringLiteral("renameat2#1=kill")) << true;
    QTest::newRow("a failed save of its own")
        << rules(QLatin1String(kNoUnnamed),
                 QStringLiteral("renameat2#1=EIO;unlink@/.%1.gpx.#1=EACCES").arg(QLatin1String(kFirstId)))
        << false;
}

// Removing a ride takes the leftovers of killed or failed saves of its id
// with it, however young, and leaves those of other ids.
void TestRideSaves::removeTakesItsLeftovers()
{
    QFETCH(QString, faults);
    QFETCH(bool, killed);
    ChildSession first;
    QVERIFY(start(first, faults));
    const QString answer = first.ask(QStringLiteral("record 0 neu"));
    if (killed)
        QVERIFY2(answer.startsWith(QLatin1String("! no answer")), qPrintable(answer));
    else
        QCOMPARE(answer, QString());
    const QStringList leftovers = hiddenOnly(files());
    QCOMPARE(leftovers.size(), 1);
    QVERIFY2(leftovers.first().startsWith(QStringLiteral(".%1.gpx.").arg(kFirstId)), qPrintable(leftovers.first()));
    const QString others = QStringLiteral(".2024-01-01T000000.gpx.abcdef");
    QVERIFY(writeBytes(ridesFolder() + QLatin1Char('/') + others, "<gpx/>"));

    ChildSession second;
    if (killed)
        QVERIFY(start(second, QString()));
    ChildSession &child = killed ? second : first;
    QCOMPARE(child.ask(QStringLiteral("record 0 neu")), QString::fromLatin1(kFirstId));
    QCOMPARE(hiddenOnly(files()).size(), 2);
    QCOMPARE(child.ask(QStringLiteral("remove %1").arg(kFirstId)), QStringLiteral("true"));
    QVERIFY(child.finish());
    QCOMPARE(files(), QStringList{others});
}

// A ride file that cannot be read is not damaged: a rewrite leaves it as it
// is and keeps its change in memory.
void TestRideSaves::unreadableFileLeftAlone()
{
    const QString id = QString::fromLatin1(kFirstId);
    // The row comes from another file, so that the ride's own is read first
    // by the rewrite.
    Ride ride;
    ride.id = id;
    ride.start = StoreChild::startAt(0);
    ride.distance = 1000.0;
    ride.title = QStringLiteral("alt");
    QVERIFY(QDir().mkpath(ridesFolder()));
    QVERIFY(writeBytes(ridesFolder() + QStringLiteral("/copy.json"), Json::serialize(ride.toMap())));
    ChildSession child;
    QVERIFY(start(child, QStringLiteral("read@/%1.json=EIO").arg(id), 1));
    ride.title = QStringLiteral("neu");
    const QByteArray own = Json::serialize(ride.toMap());
    QVERIFY(writeBytes(rideFile(id, ".json"), own));

    QCOMPARE(child.ask(QStringLiteral("mark %1 5").arg(id)), QStringLiteral("ok"));
    QCOMPARE(readAll(rideFile(id, ".json")), own);
    const Ride shown = Ride::fromMap(Json::parse(child.ask(QStringLiteral("ride ") + id).toUtf8()).toMap());
    QVERIFY(shown.uploaded);
    QCOMPARE(shown.remoteId, Q_INT64_C(5));
    QCOMPARE(shown.title, QStringLiteral("alt"));
    QVERIFY(child.finish());
}

void TestRideSaves::syncedBeforeTheIdIsGiven_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("save");

    QTest::newRow("unnamed files") << "" << "record";
    QTest::newRow("unnamed file, manual ride") << "" << "manual";
    QTest::newRow("hidden temporary files renamed") << kNoUnnamed << "record";
    QTest::newRow("hidden temporary files linked") << kNoRenaming << "record";
    QTest::newRow("written in place") << kNoLinking << "record";
    QTest::newRow("written in place, manual ride") << kNoLinking << "manual";
}

// The system calls of one save, traced: each file's bytes are synced
// before its name appears (or, written in place, after it), and the rides
// folder is synced after the last name appeared and before the id is given.
void TestRideSaves::syncedBeforeTheIdIsGiven()
{
    QFETCH(QString, faults);
    QFETCH(QString, save);
    const QString trace = dataHome->filePath(QStringLiteral("save.trace"));
    QString why;
    const QStringList args =
        tracing(trace, QStringLiteral("open,openat,link,linkat,rename,renameat,renameat2,unlink,unlinkat,"
                                      "fsync,fdatasync,write"),
                faults, &why);
    if (args.isEmpty())
        QSKIP(qPrintable(why));
    {
        ChildSession child;
        QVERIFY(child.start(args.mid(1), childEnvironment(), args.first()));
        QCOMPARE(child.ask(QStringLiteral("count")), QStringLiteral("0"));
        QCOMPARE(child.ask(save + QStringLiteral(" 0 neu")), QString::fromLatin1(kFirstId));
        QVERIFY(child.finish());
    }
    const bool recorded = save == QLatin1String("record");
    verifyRide(QString::fromLatin1(kFirstId), QStringLiteral("neu"), recorded);

    // pid, call, arguments, result; calls that another thread interrupts
    // are not expected in this program, which has one.
    static const QRegularExpression callLine(QStringLiteral(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+))"));
    static const QRegularExpression fdPath(QStringLiteral(R"(^\d+<([^>]*)>)"));
    const QString folder = ridesFolder();
    QStringList ownFiles{rideFile(QString::fromLatin1(kFirstId), ".json")};
    if (recorded)
        ownFiles.prepend(rideFile(QString::fromLatin1(kFirstId), ".gpx"));
    QHash<QString, int> namedAt;   // file -> line that gave it its name
    QHash<QString, bool> inPlace;  // file -> made under its own name
    QList<QPair<int, QString>> fileSyncs; // line, the file's name then
    QList<int> folderSyncs;
    int lastNameChange = -1; // the last name made or removed in the folder
    int idGivenAt = -1;
    const QStringList lines = QString::fromLocal8Bit(readAll(trace)).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch call = callLine.match(lines.at(i));
        if (!call.hasMatch() || call.captured(3).toLongLong() < 0)
            continue;
        const QString name = call.captured(1);
        const QString arguments = call.captured(2);
        if (name == QLatin1String("fsync") || name == QLatin1String("fdatasync")) {
            const QString path = fdPath.match(arguments).captured(1);
            if (path == folder)
                folderSyncs << i;
            else if (path.startsWith(folder + QLatin1Char('/')))
                fileSyncs << qMakePair(i, path);
            continue;
        }
        if (name == QLatin1String("write")) {
            if (arguments.startsWith(QLatin1String("1<"))
                && arguments.contains(QStringLiteral(", \"%1\\n\"").arg(kFirstId)))
                idGivenAt = i;
            continue;
        }
        if (!arguments.contains(QStringLiteral("\"%1/").arg(folder)))
            continue;
        const bool opening = name.startsWith(QLatin1String("open"));
        if (opening && !arguments.contains(QLatin1String("O_CREAT")))
            continue;
        lastNameChange = i;
        for (const QString &file : ownFiles) {
            if (!arguments.contains(QLatin1Char('"') + file + QLatin1Char('"')) || name.startsWith(QLatin1String("unlink")))
                continue;
            namedAt.insert(file, i);
            inPlace.insert(file, opening);
        }
    }
    const QString calls = QStringLiteral("\n") + QString::fromLocal8Bit(readAll(trace)).left(20000);
    QVERIFY2(idGivenAt >= 0, qPrintable(QStringLiteral("the id is not in the trace") + calls));
    int previousName = -1;
    for (const QString &file : ownFiles) {
        QVERIFY2(namedAt.contains(file), qPrintable(file + QStringLiteral(" was never named") + calls));
        const int named = namedAt.value(file);
        bool synced = false;
        for (const auto &sync : fileSyncs) {
            if (inPlace.value(file) ? sync.second == file && sync.first > named
                                    : sync.first > previousName && sync.first < named)
                synced = true;
        }
        QVERIFY2(synced, qPrintable(file + QStringLiteral(": its bytes were not synced") + calls));
        previousName = named;
    }
    bool folderSynced = false;
    for (int line : folderSyncs) {
        if (line > lastNameChange && line > previousName && line < idGivenAt)
            folderSynced = true;
    }
    QVERIFY2(folderSynced, qPrintable(QStringLiteral("the folder was not synced between the last name (line %1) "
                                                     "and the id (line %2)")
                                          .arg(lastNameChange)
                                          .arg(idGivenAt)
                                      + calls));
}

void TestRideSaves::rewriteDuringAnInPlaceSave_data()
{
    QTest::addColumn<QString>("stop"); // the call of the ride file the save stops at
    QTest::addColumn<bool>("stalled"); // the save stops long before it goes on
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("uploaded"); // the ride at the id, as the rewrite left it

    QTest::newRow("the empty file just made") << "write" << false << kFirstId << false;
    QTest::newRow("the empty file made long ago") << "write" << true << kNextId << true;
    QTest::newRow("the whole file before its sync") << "fsync" << false << kFirstId << true;
}

// One process removes a ride and saves a new one at its second, written
// in place (no unnamed files, links or non-replacing renames); between the
// making of the file and its sync, the other process, which still has the
// removed ride's row, marks it uploaded. A file just made and still empty
// is left alone, as another process's save in progress; one that is older
// is repaired, and the save, whose file is gone from its name, moves on. A
// whole file is the new ride, which the rewrite marks: the save finds it
// under its name and gives its id. Either way the id the save gives holds
// its ride, and the ride is stored once.
void TestRideSaves::rewriteDuringAnInPlaceSave()
{
    QFETCH(QString, stop);
    QFETCH(bool, stalled);
    QFETCH(QString, answer);
    QFETCH(bool, uploaded);
    const QString id = QString::fromLatin1(kFirstId);
    QCOMPARE(storeOldRide(QStringLiteral("alt")), id);
    ChildSession marking;
    ChildSession saving;
    QVERIFY(start(marking, QString(), 1));
    QVERIFY(start(saving, rules(QLatin1String(kNoLinking), QStringLiteral("%1@/%2.json#1=stop").arg(stop, id)), 1));
    QCOMPARE(saving.ask(QStringLiteral("remove ") + id), QStringLiteral("true"));
    saving.send(QStringLiteral("manual 0 neu"));
    QVERIFY2(FaultInjection::waitStopped(saving.processId(), 20000), "the save did not come to that call");
    if (stop == QLatin1String("write"))
        QCOMPARE(readAll(rideFile(id, ".json")), QByteArray());
    if (stalled)
        age(rideFile(id, ".json"), 60);
    QCOMPARE(marking.ask(QStringLiteral("mark %1 5").arg(id)), QStringLiteral("ok"));
    QCOMPARE(::kill(pid_t(saving.processId()), SIGCONT), 0);
    QCOMPARE(saving.answer(), answer);
    QCOMPARE(Ride::fromMap(Json::parse(saving.ask(QStringLiteral("ride ") + answer).toUtf8()).toMap()).title,
             QStringLiteral("neu"));
    QVERIFY(saving.finish());
    QVERIFY(marking.finish());

    verifyRide(answer, QStringLiteral("neu"), false);
    const QStringList titles = stalled ? QStringList{QStringLiteral("neu"), QStringLiteral("alt")}
                                       : QStringList{QStringLiteral("neu")};
    RideStore store;
    QCOMPARE(store.count(), titles.size());
    for (int row = 0; row < store.count(); ++row)
        QCOMPARE(store.data(store.index(row), RideStore::TitleRole).toString(), titles.at(row));
    QCOMPARE(store.ride(id).value(QStringLiteral("uploaded")).toBool(), uploaded);
    QCOMPARE(hiddenOnly(files()), QStringList());
}

void TestRideSaves::takeBackFailsAfterTheFolderSync_data()
{
    QTest::addColumn<QString>("save");
    QTest::addColumn<QString>("failing"); // the call that fails
    QTest::addColumn<QString>("title"); // as the store child reads it
    QTest::addColumn<QString>("filed"); // the title as the ride file holds it

    const QString inPlace = QStringLiteral("%1;fsync@/%2.json").arg(kNoLinking, kFirstId);
    QTest::newRow("recorded ride") << "record" << "fsync#3" << "neu" << "neu";
    QTest::newRow("manual ride") << "manual" << "fsync#2" << "neu" << "neu";
    // An emoji cut in half: the file cannot hold the lone surrogate.
    QTest::newRow("manual ride, a title the file cannot hold") << "manual" << "fsync#2" << "neu\\ud83d" << "neu?";
    QTest::newRow("in place, the ride file's sync") << "record" << inPlace << "neu" << "neu";
    QTest::newRow("in place, the ride file's sync, manual ride") << "manual" << inPlace << "neu" << "neu";
    QTest::newRow("in place, a title the file cannot hold") << "manual" << inPlace << "neu\\ud83d" << "neu?";
}

// The folder sync, or the sync of a ride file written in place, fails
// after the names are made, and the ride file cannot be removed: the next
// start will read the ride, so the save gives its id. Had it reported a
// failure, the user's retry would store the ride a second time.
void TestRideSaves::takeBackFailsAfterTheFolderSync()
{
    QFETCH(QString, save);
    QFETCH(QString, failing);
    QFETCH(QString, title);
    QFETCH(QString, filed);
    const bool recorded = save == QLatin1String("record");
    ChildSession child;
    QVERIFY(start(child, QStringLiteral("%1=EIO;unlink@/%2.json=EACCES").arg(failing, QLatin1String(kFirstId))));
    const QString command = save + QStringLiteral(" 0 ") + title;
    QString id = child.ask(command);
    if (id.isEmpty())
        id = child.ask(command); // as the user would
    QCOMPARE(id, QString::fromLatin1(kFirstId));
    QCOMPARE(child.ask(QStringLiteral("count")), QStringLiteral("1"));
    QVERIFY(child.finish());
    verifyRide(id, filed, recorded);
    RideStore again;
    QCOMPARE(again.count(), 1);
    QCOMPARE(again.data(again.index(0), RideStore::RideIdRole).toString(), id);
}

void TestRideSaves::keptSaveSyncsTheFolder_data()
{
    QTest::addColumn<QString>("failing"); // the call that fails

    QTest::newRow("the folder sync") << "fsync#2";
    QTest::newRow("in place, the ride file's sync") << QStringLiteral("%1;fsync@/%2.json").arg(kNoLinking, kFirstId);
}

// Traced: a save that counts as stored because its ride file could not be
// taken back reads the file back to know it as its own, and then syncs the
// rides folder before it gives the id, so that the name outlasts a power
// cut where it can. (The injected failures do not reach the trace.)
void TestRideSaves::keptSaveSyncsTheFolder()
{
    QFETCH(QString, failing);
    const QString id = QString::fromLatin1(kFirstId);
    const QString trace = dataHome->filePath(QStringLiteral("kept.trace"));
    QString why;
    const QStringList args = tracing(trace, QStringLiteral("read,write,fsync,fdatasync"),
                                     QStringLiteral("%1=EIO;unlink@/%2.json=EACCES").arg(failing, id), &why);
    if (args.isEmpty())
        QSKIP(qPrintable(why));
    {
        ChildSession child;
        QVERIFY(child.start(args.mid(1), childEnvironment(), args.first()));
        QCOMPARE(child.ask(QStringLiteral("count")), QStringLiteral("0"));
        QCOMPARE(child.ask(QStringLiteral("manual 0 neu")), id);
        QVERIFY(child.finish());
    }
    const QString text = QString::fromLocal8Bit(readAll(trace));
    const QList<TracedCommand> commands = tracedCommands(text);
    const auto save = std::find_if(commands.cbegin(), commands.cend(), [](const TracedCommand &command) {
        return command.line.startsWith(QLatin1String("manual"));
    });
    QVERIFY2(save != commands.cend(), qPrintable(text.left(20000)));
    const QString json = QLatin1Char('<') + rideFile(id, ".json") + QLatin1Char('>');
    const QString folderFd = QLatin1Char('<') + ridesFolder() + QLatin1Char('>');
    int readBack = -1;
    int folderSync = -1;
    for (int i = 0; i < save->calls.size(); ++i) {
        const QString &call = save->calls.at(i);
        if (call.startsWith(QLatin1String("read ")) && call.contains(json))
            readBack = i;
        else if (call.startsWith(QLatin1String("fsync ")) && call.contains(folderFd))
            folderSync = i;
    }
    const QString calls = QStringLiteral("\n") + save->calls.join(QLatin1Char('\n'));
    QVERIFY2(readBack >= 0, qPrintable(QStringLiteral("the ride file was not read back") + calls));
    QVERIFY2(folderSync > readBack, qPrintable(QStringLiteral("the folder was not synced after the read-back") + calls));
}

// Where linking an unnamed file through /proc is refused, the file that
// meets the refusal is written again as a hidden temporary file; every
// file after it is written once. A write of the rides folder beyond that
// kills the child.
void TestRideSaves::refusedLinkRemembered()
{
    // Two recorded rides, each file written in one call: the first track
    // twice, then three files once.
    constexpr int kWrites = 5;
    ChildSession child;
    QVERIFY(start(child, QStringLiteral("linkat=EACCES;write@/rides/#%1=kill").arg(kWrites + 1)));
    QCOMPARE(child.ask(QStringLiteral("record 0 neu")), QString::fromLatin1(kFirstId));
    const QString second = child.ask(QStringLiteral("record 1 zwei"));
    QCOMPARE(second, rideFileId(StoreChild::startAt(1)));
    QVERIFY(child.finish());
    verifyRide(QString::fromLatin1(kFirstId), QStringLiteral("neu"), true);
    verifyRide(second, QStringLiteral("zwei"), true);
    QCOMPARE(files().size(), 4);
}

void TestRideSaves::passingLinkErrorsForgotten_data()
{
    QTest::addColumn<QString>("error"); // of the first link through /proc
    QTest::addColumn<bool>("remembered");

    QTest::newRow("too many links") << "EMLINK" << false;
    QTest::newRow("no memory") << "ENOMEM" << false;
    QTest::newRow("no /proc") << "ENOENT" << true;
    QTest::newRow("not permitted") << "EPERM" << true;
}

// Only a refusal that lasts turns the /proc way off: after one that may
// pass, the next file is linked through /proc again, which a read-only
// disk met there tells.
void TestRideSaves::passingLinkErrorsForgotten()
{
    QFETCH(QString, error);
    QFETCH(bool, remembered);
    ChildSession child;
    QVERIFY(start(child, QStringLiteral("linkat#1=%1;open_tmpfile#2=EROFS").arg(error)));
    QCOMPARE(child.ask(QStringLiteral("manual 0 neu")), QString::fromLatin1(kFirstId));
    QCOMPARE(child.ask(QStringLiteral("manual 2 zwei")), remembered ? rideFileId(StoreChild::startAt(2)) : QString());
    QVERIFY(child.finish());
}

void TestRideSaves::fifoAtARideFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("suffix"); // of the file the FIFO stands for
    QTest::addColumn<QString>("answer");

    QTest::newRow("markUploaded") << "mark" << ".json" << "ok";
    QTest::newRow("setTrackState") << "track" << ".json" << "ok";
    QTest::newRow("loadTrack") << "load" << ".gpx" << "false";
}

// A FIFO at a ride file's name is not opened to wait for a writer: the
// call returns at once, leaves the FIFO alone and, for a rewrite, keeps
// its change in memory.
void TestRideSaves::fifoAtARideFile()
{
    QFETCH(QString, command);
    QFETCH(QString, suffix);
    QFETCH(QString, answer);
    const QString id = QString::fromLatin1(kFirstId);
    ChildSession child;
    QVERIFY(start(child, QString()));
    QCOMPARE(child.ask(QStringLiteral("record 0 neu")), id);
    const QByteArray fifo = QFile::encodeName(rideFile(id, qPrintable(suffix)));
    QCOMPARE(::unlink(fifo.constData()), 0);
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);

    QElapsedTimer clock;
    clock.start();
    const QString args = command == QLatin1String("load") ? id : id + QStringLiteral(" 2");
    QCOMPARE(child.ask(command + QLatin1Char(' ') + args), answer);
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    const Ride shown = Ride::fromMap(Json::parse(child.ask(QStringLiteral("ride ") + id).toUtf8()).toMap());
    QCOMPARE(shown.uploaded, command == QLatin1String("mark"));
    QCOMPARE(shown.trackState, command == QLatin1String("track") ? 2 : 0);
    QVERIFY(child.finish());
    struct stat info {};
    QCOMPARE(::lstat(fifo.constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

void TestRideSaves::terminalAtARideFile_data()
{
    fifoAtARideFile_data();
}

// A link to a terminal at a ride file's name does not make that terminal
// the controlling terminal of a process that leads a session without one
// (its signals would reach the app).
void TestRideSaves::terminalAtARideFile()
{
    QFETCH(QString, command);
    QFETCH(QString, suffix);
    QFETCH(QString, answer);
    const QString setsid = QStandardPaths::findExecutable(QStringLiteral("setsid"));
    if (setsid.isEmpty())
        QSKIP("setsid is not installed");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        QSKIP("no pseudo-terminals here");
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QByteArray terminal = ::ptsname(master);

    const QString id = QString::fromLatin1(kFirstId);
    ChildSession child;
    QVERIFY(child.start({QCoreApplication::applicationFilePath(), QString::fromLatin1(StoreChild::kArg)},
                        childEnvironment(), setsid));
    QCOMPARE(child.ask(QStringLiteral("count")), QStringLiteral("0"));
    QCOMPARE(child.ask(QStringLiteral("record 0 neu")), id);
    const QByteArray name = QFile::encodeName(rideFile(id, qPrintable(suffix)));
    QCOMPARE(::unlink(name.constData()), 0);
    QCOMPARE(::symlink(terminal.constData(), name.constData()), 0);
    const QString args = command == QLatin1String("load") ? id : id + QStringLiteral(" 2");
    QCOMPARE(child.ask(command + QLatin1Char(' ') + args), answer);

    // "pid (name) state ppid pgrp session tty_nr ...": the fields after the last ')'.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(child.processId()));
    QVERIFY(stat.open(QIODevice::ReadOnly));
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    QVERIFY(fields.size() > 4);
    QCOMPARE(fields.at(3).toLongLong(), child.processId()); // it leads its session
    QCOMPARE(fields.at(4), QByteArray("0"));                // and has no terminal
    QVERIFY(child.finish());
}

// Traced: each rewrite (a mark, a track state, the repair of a file torn
// in place) syncs the rides folder after its rename and before it returns,
// and remove syncs it after its unlinks, without reading the folder.
void TestRideSaves::rewritesAndRemovalsSynced()
{
    const QString trace = dataHome->filePath(QStringLiteral("rewrites.trace"));
    QString why;
    const QStringList args = tracing(trace,
                                     QStringLiteral("read,write,rename,renameat,renameat2,unlink,unlinkat,fsync,"
                                                    "fdatasync,getdents,getdents64"),
                                     QString(), &why);
    if (args.isEmpty())
        QSKIP(qPrintable(why));
    const QString id = QString::fromLatin1(kFirstId);
    const QStringList rewrites{QStringLiteral("mark %1 5").arg(id), QStringLiteral("track %1 1").arg(id),
                               QStringLiteral("mark %1 6").arg(id)};
    {
        ChildSession child;
        QVERIFY(child.start(args.mid(1), childEnvironment(), args.first()));
        QCOMPARE(child.ask(QStringLiteral("count")), QStringLiteral("0"));
        QCOMPARE(child.ask(QStringLiteral("record 0 neu")), id);
        QCOMPARE(child.ask(rewrites.at(0)), QStringLiteral("ok"));
        QCOMPARE(child.ask(rewrites.at(1)), QStringLiteral("ok"));
        const QByteArray whole = readAll(rideFile(id, ".json"));
        QVERIFY(writeBytes(rideFile(id, ".json"), whole.left(whole.size() / 2)));
        age(rideFile(id, ".json"), 60); // torn long ago, no save in progress
        QCOMPARE(child.ask(rewrites.at(2)), QStringLiteral("ok"));
        QVERIFY(Json::parse(readAll(rideFile(id, ".json"))).toMap().value(QStringLiteral("remoteId")) == 6);
        QCOMPARE(child.ask(QStringLiteral("remove ") + id), QStringLiteral("true"));
        QVERIFY(child.finish());
    }
    QCOMPARE(files(), QStringList());

    const QString json = QLatin1Char('"') + rideFile(id, ".json") + QLatin1Char('"');
    const QString gpx = QLatin1Char('"') + rideFile(id, ".gpx") + QLatin1Char('"');
    const QString folderFd = QLatin1Char('<') + ridesFolder() + QLatin1Char('>');
    const QString text = QString::fromLocal8Bit(readAll(trace));
    const QList<TracedCommand> commands = tracedCommands(text);
    const QString calls = QStringLiteral("\n") + text.left(20000);
    int checked = 0;
    for (const TracedCommand &command : commands) {
        const bool removing = command.line.startsWith(QLatin1String("remove"));
        if (!removing && !rewrites.contains(command.line))
            continue;
        ++checked;
        int lastName = -1;
        int folderSync = -1;
        for (int i = 0; i < command.calls.size(); ++i) {
            const QString &call = command.calls.at(i);
            if (call.startsWith(QLatin1String("getdents")))
                QFAIL(qPrintable(command.line + QStringLiteral(" read the folder: ") + call + calls));
            const bool naming = removing ? call.startsWith(QLatin1String("unlink"))
                    && (call.contains(json) || call.contains(gpx))
                                         : call.startsWith(QLatin1String("rename")) && call.contains(json);
            if (naming)
                lastName = i;
            if (call.startsWith(QLatin1String("fsync ")) && call.contains(folderFd) && lastName >= 0
                && folderSync < lastName)
                folderSync = i;
        }
        QVERIFY2(lastName >= 0, qPrintable(command.line + QStringLiteral(": no name changed") + calls));
        QVERIFY2(folderSync > lastName,
                 qPrintable(command.line + QStringLiteral(": the folder was not synced after the last name") + calls));
    }
    QCOMPARE(checked, rewrites.size() + 1);
}

void TestRideSaves::statxRefused_data()
{
    QTest::addColumn<QString>("refusal");

    QTest::newRow("no such call") << "ENOSYS";
    QTest::newRow("a seccomp filter") << "EPERM";
}

// Where statx is refused, files are told apart by fstat and lstat without
// birth times: saves, rewrites, the repair of a file torn long ago and a
// take-back after a failed folder sync go on as elsewhere.
void TestRideSaves::statxRefused()
{
    QFETCH(QString, refusal);
    const QString id = QString::fromLatin1(kFirstId);
    ChildSession child;
    QVERIFY(start(child, QStringLiteral("statx=%1;fsync#9=EIO").arg(refusal)));
    QCOMPARE(child.ask(QStringLiteral("record 0 neu")), id);
    QCOMPARE(child.ask(QStringLiteral("mark %1 5").arg(id)), QStringLiteral("ok"));
    const QByteArray whole = readAll(rideFile(id, ".json"));
    QVERIFY(writeBytes(rideFile(id, ".json"), whole.left(whole.size() / 2)));
    age(rideFile(id, ".json"), 60); // torn long ago, no save in progress
    QCOMPARE(child.ask(QStringLiteral("mark %1 6").arg(id)), QStringLiteral("ok"));
    QCOMPARE(Json::parse(readAll(rideFile(id, ".json"))).toMap().value(QStringLiteral("remoteId")).toInt(), 6);
    // The folder sync of this save fails; its files go again.
    QCOMPARE(child.ask(QStringLiteral("manual 1 zwei")), QString());
    QVERIFY(child.finish());
    verifyRide(id, QStringLiteral("neu"), true);
    QCOMPARE(files(), (QStringList{id + QStringLiteral(".gpx"), id + QStringLiteral(".json")}));
}

void TestRideSaves::removedWhenTheFolderSyncFails_data()
{
    QTest::addColumn<QString>("save");
    QTest::addColumn<QString>("folderSync"); // the fsync call of remove's folder sync

    QTest::newRow("recorded ride") << "record" << "fsync#4";
    QTest::newRow("manual ride") << "manual" << "fsync#3";
}

// The folder sync after remove's unlinks fails: the ride's files are gone
// for the next start all the same, so the row goes too, rather than stay
// to be uploaded.
void TestRideSaves::removedWhenTheFolderSyncFails()
{
    QFETCH(QString, save);
    QFETCH(QString, folderSync);
    const QString id = QString::fromLatin1(kFirstId);
    ChildSession child;
    QVERIFY(start(child, folderSync + QStringLiteral("=EIO")));
    QCOMPARE(child.ask(save + QStringLiteral(" 0 neu")), id);
    QCOMPARE(child.ask(QStringLiteral("remove ") + id), QStringLiteral("true"));
    QCOMPARE(child.ask(QStringLiteral("count")), QStringLiteral("0"));
    QVERIFY(child.finish());
    QCOMPARE(files(), QStringList());
    QCOMPARE(RideStore().count(), 0);
}

VANTEL_TEST_MAIN_WITH(QCoreApplication, TestRideSaves, VANTEL_CHILD_MODE(StoreChild::kArg, StoreChild::run))

#include "tst_ridesaves.moc"
