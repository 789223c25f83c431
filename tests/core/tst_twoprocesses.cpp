/*
 * Runs two child processes of this test binary against one temporary data folder and checks that
 * their ride stores do not undo each other's writes. Each test first seeds rides with an
 * in-process RideStore, which is destroyed before the children start. It then starts both children
 * with start(), drives them with text commands over ChildSession, and finally compares the ride
 * files on disk, a child's own answer and a fresh RideStore. init() points XDG_DATA_HOME at a new
 * temporary folder for every test, so ridesFolder() here and the children resolve to the same
 * path.
 */
#include "faultinjection.h"
#include "json.h"
#include "ridefixtures.h"
#include "ridestore.h"
#include "storechild.h"
#include "testmain.h"
#include "track.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using RideFixtures::utc;
using StoreChild::kTrackPoints;

namespace {
// Returns an empty array when the file cannot be opened, so a missing ride file compares unequal
// to any serialized ride instead of stopping the test here.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Base time for the same-second saves: trial n of sameSecondSavesNeverReplace expects ids for this
// time plus n hours, or one second after that.
const QDateTime kFirstStart = StoreChild::firstStart();
}

// Two processes of the app on one data folder, as when it is started
// twice: neither replaces a ride the other stored, nor undoes what the
// other wrote into a ride.
class TestTwoProcesses : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rewritesKeepTheOtherOnesChange_data();
    void rewritesKeepTheOtherOnesChange();
    void rideRemovedByTheOtherStaysRemoved_data();
    void rideRemovedByTheOtherStaysRemoved();
    void sameSecondSavesNeverReplace_data();
    void sameSecondSavesNeverReplace();

private:
    QString ridesFolder() const;
    QString rideFile(const QString &id, const char *suffix) const;
    // Starts a process of the app that has read the folder.
    bool start(ChildSession &child, int rides, const QString &faults = QString()) const;
    void runCommand(ChildSession &child, const QString &command);

    // Holds the folder for the current test only; it is reset in init and cleanup, so each test
    // starts with an empty data folder and its files are deleted afterwards.
    QScopedPointer<QTemporaryDir> dataHome;
};

void TestTwoProcesses::init()
{
    dataHome.reset(new QTemporaryDir);
    QVERIFY(dataHome->isValid());
    // Set in this process so that RideStore and QStandardPaths here resolve into the same folder
    // the children are given through start().
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome->path()));
}

void TestTwoProcesses::cleanup()
{
    // Deleting the QTemporaryDir removes the folder together with every ride file the children
    // wrote.
    dataHome.reset();
}

QString TestTwoProcesses::ridesFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rides");
}

QString TestTwoProcesses::rideFile(const QString &id, const char *suffix) const
{
    // For example, the id plus ".json" gives the ride record and the id plus ".gpx" gives its
    // track.
    return ridesFolder() + QLatin1Char('/') + id + QLatin1String(suffix);
}

bool TestTwoProcesses::start(ChildSession &child, int rides, const QString &faults) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child finds its data folder through XDG_DATA_HOME, so this must be the same path this
    // process set in init().
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome->path());
    if (!faults.isEmpty())
        env = FaultInjection::withFaults(env, faults);
    // Starting is not enough: the child must answer "count" with the number of rides seeded, which
    // shows it has read the folder before any command is sent.
    return child.start({QString::fromLatin1(StoreChild::kArg)}, env)
        && child.ask(QStringLiteral("count")) == QString::number(rides);
}

void TestTwoProcesses::runCommand(ChildSession &child, const QString &command)
{
    // Commands beginning with "remove" must answer "true" and every other command must answer
    // "ok"; any other reply fails the test.
    QCOMPARE(child.ask(command), command.startsWith(QLatin1String("remove")) ? QStringLiteral("true")
                                                                             : QStringLiteral("ok"));
}

void TestTwoProcesses::rewritesKeepTheOtherOnesChange_data()
{
    QTest::addColumn<QString>("first");  // by one process
    QTest::addColumn<QString>("second"); // then by the other
    // Expected final values of the ride once both commands have run: the uploaded flag, the remote
    // id and the track state.
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<qlonglong>("remoteId");
    QTest::addColumn<int>("trackState");

    // R becomes the seeded ride's id. In this row, "mark R 77" sets uploaded and remoteId 77,
    // "track R 1" sets trackState 1, and both changes must survive.
    QTest::newRow("one marks, the other sets the track state") << "mark R 77" << "track R 1" << true << 77LL << 1;
    QTest::newRow("one sets the track state, the other marks") << "track R 2" << "mark R 88" << true << 88LL << 2;
    // Only track states change here: uploaded stays false and remoteId stays 0, and the later
    // state 1 replaces 2.
    QTest::newRow("both set the track state") << "track R 2" << "track R 1" << false << 0LL << 1;
    // Both commands mark: the later remote id 6 wins, and trackState is expected to stay 0.
    QTest::newRow("both mark") << "mark R 5" << "mark R 6" << true << 6LL << 0;
}

void TestTwoProcesses::rewritesKeepTheOtherOnesChange()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, uploaded);
    QFETCH(qlonglong, remoteId);
    QFETCH(int, trackState);

    Ride expected;
    {
        // Scoped so the store is gone before the children start; they see the ride only through
        // the file it wrote.
        RideStore store;
        const QString id = store.addManual(utc(2024, 6, 1, 10, 0, 0), 12.5, QStringLiteral("Zur Arbeit"),
                                           QStringLiteral("Renner"), QStringLiteral("Notiz"));
        QVERIFY(!id.isNull());
        // Snapshot of the stored ride. Only the three fields the commands touch are changed below,
        // so every other field must come back unchanged.
        expected = Ride::fromMap(store.ride(id));
        // Matching " R " with its spaces replaces only the placeholder word, e.g. "mark R 77"
        // becomes "mark", the id, then "77".
        first.replace(QLatin1String(" R "), QLatin1Char(' ') + id + QLatin1Char(' '));
        second.replace(QLatin1String(" R "), QLatin1Char(' ') + id + QLatin1Char(' '));
    }
    ChildSession one;
    ChildSession other;
    QVERIFY(start(one, 1));
    QVERIFY(start(other, 1));
    // Both children have read the ride before either writes, so the second writer's in-memory copy
    // is older than the first change; the expected result still requires both changes.
    runCommand(one, first);
    runCommand(other, second);

    expected.uploaded = uploaded;
    expected.remoteId = remoteId;
    expected.trackState = trackState;
    // Written as every ride is written, with nothing of either change lost.
    QCOMPARE(readAll(rideFile(expected.id, ".json")), Json::serialize(expected.toMap()));
    // The second writer's own answer for the ride must match the file as well.
    QCOMPARE(other.ask(QStringLiteral("ride ") + expected.id), QString::fromUtf8(Json::serialize(expected.toMap())));
    QVERIFY(one.finish());
    QVERIFY(other.finish());
    // A fresh store in this process, created after both children have ended, must read the same
    // ride.
    QCOMPARE(RideStore().ride(expected.id), expected.toMap());
}

void TestTwoProcesses::rideRemovedByTheOtherStaysRemoved_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("marked uploaded") << "mark R 5";
    QTest::newRow("track state set") << "track R 1";
}

void TestTwoProcesses::rideRemovedByTheOtherStaysRemoved()
{
    QFETCH(QString, change);
    ChildSession one;
    ChildSession other;
    QString kept;
    QString id;
    {
        RideStore store;
        // A second ride is kept so that the folder is not empty afterwards and the count can be
        // checked as 1.
        kept = store.addManual(utc(2024, 5, 1, 10, 0, 0), 3.0, QString(), QString(), QString());
        id = store.addManual(utc(2024, 6, 1, 10, 0, 0), 12.5, QString(), QString(), QString());
        QVERIFY(!kept.isNull() && !id.isNull());
    }
    // Both children have read both rides before the removal.
    QVERIFY(start(one, 2));
    QVERIFY(start(other, 2));
    runCommand(one, QStringLiteral("remove ") + id);
    QVERIFY(!QFileInfo::exists(rideFile(id, ".json")));

    change.replace(QLatin1String(" R "), QLatin1Char(' ') + id + QLatin1Char(' '));
    // The other child still holds the removed ride in memory; its change must not bring the file
    // back.
    runCommand(other, change);
    QVERIFY(!QFileInfo::exists(rideFile(id, ".json")));
    // The track file is checked too, so the change must not write a .gpx for the ride either.
    QVERIFY(!QFileInfo::exists(rideFile(id, ".gpx")));
    // Exactly one visible file is left: the kept ride's record.
    QCOMPARE(QDir(ridesFolder()).entryList(QDir::Files), QStringList{kept + QStringLiteral(".json")});
    QVERIFY(one.finish());
    QVERIFY(other.finish());
    RideStore again;
    QCOMPARE(again.count(), 1);
    QVERIFY(again.ride(id).isEmpty());
}

void TestTwoProcesses::sameSecondSavesNeverReplace_data()
{
    QTest::addColumn<QString>("oneSaves"); // "record" or "manual"
    QTest::addColumn<QString>("otherSaves");
    QTest::addColumn<QString>("faults"); // refusing ways of claiming a name, in both

    const QString noUnnamed = QLatin1String(StoreChild::kNoUnnamed);
    const QString noLinking = QLatin1String(StoreChild::kNoLinking);
    QTest::newRow("two recordings") << "record" << "record" << "";
    QTest::newRow("a recording and a manual ride") << "record" << "manual" << "";
    QTest::newRow("two manual rides") << "manual" << "manual" << "";
    QTest::newRow("two recordings, hidden temporary files") << "record" << "record" << noUnnamed;
    QTest::newRow("two recordings, written in place") << "record" << "record" << noLinking;
    QTest::newRow("a recording and a manual ride, written in place") << "record" << "manual" << noLinking;
}

// Both save a ride for the same second at the same moment, trial after
// trial: every save gets an id and files of its own, none is replaced, and
// an id taken moves the other ride on by a second.
void TestTwoProcesses::sameSecondSavesNeverReplace()
{
    QFETCH(QString, oneSaves);
    QFETCH(QString, otherSaves);
    QFETCH(QString, faults);
    // Forty rounds give the two children many chances to collide on the same id.
    constexpr int kTrials = 40;
    ChildSession one;
    ChildSession other;
    QVERIFY(start(one, 0, faults));
    QVERIFY(start(other, 0, faults));
    QHash<QString, QString> titleOf;
    for (int trial = 0; trial < kTrials; ++trial) {
        // Sending and reading are split, so both children have their save before either reply is
        // read and the two saves run at the same time.
        one.send(QStringLiteral("%1 %2 eins-%2").arg(oneSaves).arg(trial));
        other.send(QStringLiteral("%1 %2 zwei-%2").arg(otherSaves).arg(trial));
        const QString idOfOne = one.answer();
        const QString idOfOther = other.answer();
        // Trial n saves for kFirstStart plus n hours, e.g. trial 2 is two hours later; the allowed
        // ids are that second and the one after it.
        const QDateTime second = kFirstStart.addSecs(3600 * trial);
        const QStringList wanted = {rideFileId(second), rideFileId(second.addSecs(1))};
        // The ids must differ and each must be allowed, so one save took the second and the other
        // moved on by exactly one.
        QVERIFY2(idOfOne != idOfOther && wanted.contains(idOfOne) && wanted.contains(idOfOther),
                 qPrintable(QStringLiteral("trial %1: %2 and %3").arg(trial).arg(idOfOne, idOfOther)));
        titleOf.insert(idOfOne, QStringLiteral("eins-%1").arg(trial));
        titleOf.insert(idOfOther, QStringLiteral("zwei-%1").arg(trial));
    }
    QVERIFY(one.finish());
    QVERIFY(other.finish());

    // Every recorded ride also has a .gpx file: two recording children over 40 trials give 80
    // tracks, a recording and a manual ride give 40, and two manual rides give none.
    const int tracks = kTrials * ((oneSaves == QLatin1String("record")) + (otherSaves == QLatin1String("record")));
    // Hidden files are listed too, so a leftover hidden temporary file would raise the count; two
    // recordings expect 80 records plus 80 tracks, 160 in all.
    QCOMPARE(QDir(ridesFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2 * kTrials + tracks);
    for (auto it = titleOf.constBegin(); it != titleOf.constEnd(); ++it) {
        const Ride ride = Ride::fromMap(Json::parse(readAll(rideFile(it.key(), ".json"))).toMap());
        QCOMPARE(ride.id, it.key());
        QCOMPARE(ride.title, it.value());
        // The id must follow from the stored start, so a ride moved on by a second carries the
        // moved start too.
        QCOMPARE(rideFileId(ride.start), it.key());
        // Titles starting with "eins" came from the first child, so the row's oneSaves decides
        // whether that ride was a recording.
        const bool recorded = (it.value().startsWith(QLatin1String("eins")) ? oneSaves : otherSaves)
            == QLatin1String("record");
        QCOMPARE(ride.manual, !recorded);
        Track track;
        QString name;
        // loadGpx must fail for a manual ride, whose missing .gpx reads as empty, and must succeed
        // for a recording.
        QCOMPARE(track.loadGpx(readAll(rideFile(it.key(), ".gpx")), &name), recorded);
        if (recorded) {
            QCOMPARE(name, it.value());
            QCOMPARE(track.points().size(), kTrackPoints);
        }
    }
    // A fresh store must list every saved ride, two per trial.
    QCOMPARE(RideStore().count(), 2 * kTrials);
}

// The child mode pairs StoreChild::kArg, the argument that start() passes, with StoreChild::run.
VANTEL_TEST_MAIN_WITH(QCoreApplication, TestTwoProcesses, VANTEL_CHILD_MODE(StoreChild::kArg, StoreChild::run))

#include "tst_twoprocesses.moc"
