/*
 * Tests RideStore, a list model of rides kept as one JSON file per ride, plus a GPX track for
 * recorded rides, in a "rides" folder under the application data location. init() gives each test
 * its own temporary XDG_DATA_HOME and cleanup() restores TZ and the folder's permissions. Tests
 * usually write ride files straight into the folder before building a store, then check rows,
 * roles, emitted signals, file bytes and the day and season totals. The totals tests compare the
 * store with a reference that converts each ride on its own through Qt's local time, across many
 * time zones and zone switches. killedWhileSaving starts this same binary with kSaveLoopArg so
 * that saveLoop() saves in a child process, which is killed partway through its writes.
 */
#include "filemode.h"
#include "filesizelimit.h"
#include "json.h"
#include "recorder.h"
#include "ridefixtures.h"
#include "ridestore.h"
#include "testmain.h"
#include "track.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QGeoPositionInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <ctime>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using RideFixtures::sampleTrack;
using RideFixtures::utc;

namespace {
// Command-line argument that makes the binary run saveLoop() instead of the tests;
// killedWhileSaving passes it to its child, and the main macro at the end pairs it with saveLoop.
const char kSaveLoopArg[] = "--save-loop";

// Minimal ride map as a ride file holds it. start is a QVariant so that callers can pass UTC text,
// a null variant or text that is not a date. distance is in the files' unit, metres: addManual's
// 12.5 km becomes 12500 in fileText.
QVariantMap rideMap(const QString &id, const QVariant &start, double distance = 1000.0)
{
    return {{"id", id}, {"start", start}, {"distance", distance}};
}

// Ids in row order, read through RideIdRole, which is how the tests check the display order.
QStringList rowIds(const RideStore &store)
{
    QStringList ids;
    for (int row = 0; row < store.rowCount(); ++row)
        ids << store.data(store.index(row), RideStore::RideIdRole).toString();
    return ids;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so a missing file and an empty file
    // compare equal here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets TZ (unsets it for an empty name) without telling the C library; the
// next local conversion has to notice.
void setZoneQuietly(const QByteArray &tz)
{
    // Callers call tzset() themselves where the C library should follow; totalsFollowZoneChange
    // leaves that call out on purpose.
    if (tz.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", tz);
}

// The local day of a start as a conversion of the single ride gives it.
QDate referenceDay(const QDateTime &start)
{
    // A ride without a valid start gets an invalid day, which referenceDistance skips, so such a
    // ride counts towards no day and no season.
    return start.isValid() ? start.toLocalTime().date() : QDate();
}

// The result is parallel to rides: days[i] belongs to rides[i], as referenceDistance expects.
QList<QDate> referenceDays(const QList<Ride> &rides)
{
    QList<QDate> days;
    for (const Ride &ride : rides)
        days << referenceDay(ride.start);
    return days;
}

// The distance of the rides whose local day lies in [first, last], added in
// row order; days[i] is the local day of rides[i].
double referenceDistance(const QList<Ride> &rides, const QList<QDate> &days, const QDate &first,
                         const QDate &last)
{
    double total = 0.0;
    for (int i = 0; i < rides.size(); ++i) {
        // Both limits are inclusive; with first == last == day this gives the total for that one
        // day.
        if (days.at(i).isValid() && first <= days.at(i) && days.at(i) <= last)
            total += rides.at(i).distance;
    }
    return total;
}

QDate seasonFirst(const QDate &today)
{
    // The season is bound to the calendar year of the given day: for 2025-06-15 it runs from
    // 2025-03-20, and a January day gets a season that has not started yet.
    return QDate(today.year(), 3, 20);
}

QDate seasonLast(const QDate &today)
{
    // Last day of the season, inclusive, so a ride at 23:59 local on 30 September still counts.
    return QDate(today.year(), 9, 30);
}

// Compares both day totals, for each of the given days, with a conversion
// of every ride on its own.
void compareTotalsOnDays(const RideStore &store, const QList<Ride> &rides, const QList<QDate> &days)
{
    // Local days are computed once, under the zone in force now, and reused for every checked day.
    const QList<QDate> rideDays = referenceDays(rides);
    for (const QDate &day : days) {
        // Exact equality rather than QCOMPARE's fuzzy double comparison, so that a single ride too
        // many or too few always shows, even when the distances are powers of two.
        const double today = store.todayDistanceOn(day);
        const double todayWanted = referenceDistance(rides, rideDays, day, day);
        QVERIFY2(today == todayWanted, qPrintable(QStringLiteral("today %1: %2, wanted %3")
                                                      .arg(day.toString(Qt::ISODate)).arg(today, 0, 'f')
                                                      .arg(todayWanted, 0, 'f')));
        // The store's season for a day is compared with the reference from seasonFirst(day) to
        // seasonLast(day) of that day's year.
        const double season = store.seasonDistanceOn(day);
        const double seasonWanted = referenceDistance(rides, rideDays, seasonFirst(day), seasonLast(day));
        QVERIFY2(season == seasonWanted, qPrintable(QStringLiteral("season of %1: %2, wanted %3")
                                                        .arg(day.toString(Qt::ISODate)).arg(season, 0, 'f')
                                                        .arg(seasonWanted, 0, 'f')));
    }
}

// The first second, from `from` on in `direction` (+1 or -1), at which the
// local offset from UTC differs from the one at `from`; invalid when it does
// not change within about a year.
QDateTime offsetChange(const QDateTime &from, int direction)
{
    // The search steps a day at a time, then bisects between the last day with the old offset and
    // the first with a new one.
    constexpr qint64 kDay = 24 * 3600;
    constexpr int kDaysToSearch = 400;
    // The offset is read through Qt's UTC-to-local conversion, the same path referenceDay takes,
    // so the change found is the one the reference sees.
    const auto offsetAt = [](qint64 seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toLocalTime().offsetFromUtc();
    };
    const qint64 start = from.toSecsSinceEpoch();
    const int offset = offsetAt(start);
    qint64 near = start;
    for (int day = 1; day <= kDaysToSearch; ++day) {
        // kDay is qint64, so the product is computed in 64 bits: 400 days is about 34.6 million
        // seconds.
        qint64 far = start + direction * day * kDay;
        if (offsetAt(far) == offset) {
            near = far;
            continue;
        }
        // The offset at `near` is the old one, at `far` a new one.
        while (std::abs(far - near) > 1) {
            // Signed division truncates towards zero, so middle lies strictly between near and far
            // in both directions.
            const qint64 middle = near + (far - near) / 2;
            (offsetAt(middle) == offset ? near : far) = middle;
        }
        // Forward, far is the first second with the new offset; backward, near is the first second
        // of the current offset. Either way the instant of the change is returned.
        return QDateTime::fromSecsSinceEpoch(direction > 0 ? far : near, Qt::UTC);
    }
    // Zones without daylight saving, such as EET-2 or UTC, give an invalid result, and the caller
    // skips that direction.
    return QDateTime();
}

// Builds a ride in memory for the totals tests, bypassing files. Every third index (0, 3, 6, ...)
// is marked uploaded, so of 2000 rides 667 are uploaded and 1333 pending.
Ride totalsRide(int index, const QDateTime &start, double distance)
{
    Ride ride;
    ride.id = QStringLiteral("r%1").arg(index);
    ride.start = start;
    ride.distance = distance;
    ride.uploaded = index % 3 == 0;
    return ride;
}
}

// Qt Test runs the private slots in declaration order and calls init() before and cleanup() after
// each one; every slot whose name ends in _data feeds the rows of the slot of the same name.
class TestRideStore : public QObject
{
    Q_OBJECT

public:
    // Child mode: saves rides until it is killed.
    static int saveLoop();

private slots:
    void init();
    void cleanup();

    void emptyFolder();
    void fileText();
    void roundTripThroughFiles();
    void reloadSkips_data();
    void reloadSkips();
    void sortOrder_data();
    void sortOrder();
    void roles();
    void figuresNoRideHas_data();
    void figuresNoRideHas();
    void dataOutsideTheRoles_data();
    void dataOutsideTheRoles();
    void startRoleIsLocalWhileMapIsUtc();
    void signalsOfOperations_data();
    void signalsOfOperations();
    void duplicateIdsActOnUpperRow();
    void addManualRefuses_data();
    void addManualRefuses();
    void addManualMovesOn_data();
    void addManualMovesOn();
    void addManualStoresMetresAtTop();
    void addManualWithoutDate();
    void removeRide();
    void idsOutsideTheFolder_data();
    void idsOutsideTheFolder();
    void saveRecordingNeedsRecorderAndPoints();
    void savedRecording_data();
    void savedRecording();
    void saveNeverReplacesAnotherRide();
    void loadTrack();
    void pendingRides();
    void totalsByDay_data();
    void totalsByDay();
    void totalsWithTheClock();
    void totalsOnEdgeDays_data();
    void totalsOnEdgeDays();
    void totalsFollowZoneChange_data();
    void totalsFollowZoneChange();
    void totalsOverThreeYears_data();
    void totalsOverThreeYears();
    void failedWriteKeepsEarlierFile_data();
    void failedWriteKeepsEarlierFile();
    void killedWhileSaving();
    void rewriteRepairsDamagedFile_data();
    void rewriteRepairsDamagedFile();
    void countFollowsReread_data();
    void countFollowsReread();
    void danglingLinkTakesTheName_data();
    void danglingLinkTakesTheName();
    void leftoversOlderThanAnHour_data();
    void leftoversOlderThanAnHour();
    void modelChecks();
    void filesAreOwnerOnly_data();
    void filesAreOwnerOnly();

private:
    // Must name the folder the store uses: AppDataLocation plus "/rides". On Unix it follows
    // XDG_DATA_HOME, which init() points at a fresh temporary folder.
    QString ridesDir() const;
    void writeFile(const QString &name, const QByteArray &bytes) const;
    void writeRideFile(const QString &name, const QVariantMap &map) const;

    QScopedPointer<QTemporaryDir> dataHome;
    QByteArray savedTz;
};

QString TestRideStore::ridesDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rides");
}

void TestRideStore::writeFile(const QString &name, const QByteArray &bytes) const
{
    // Creates the folder so that files can be placed before any store exists; emptyFolder does not
    // call this, because it checks that the store creates the folder itself.
    QDir().mkpath(ridesDir());
    QFile file(ridesDir() + QLatin1Char('/') + name);
    // QVERIFY and QCOMPARE in a helper only return from the helper; the failure is still recorded
    // for the running test.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void TestRideStore::writeRideFile(const QString &name, const QVariantMap &map) const
{
    writeFile(name, Json::serialize(map));
}

void TestRideStore::init()
{
    // Every test starts with a data location of its own.
    dataHome.reset(new QTemporaryDir);
    // Without a valid temporary folder every later file check would touch a shared location, so
    // the test stops here.
    QVERIFY(dataHome->isValid());
    // Set before any RideStore is built, so every store in this test and every child process that
    // inherits it uses the temporary folder.
    qputenv("XDG_DATA_HOME", dataHome->path().toLocal8Bit());
    // qgetenv gives a null array when TZ is unset, which lets cleanup() tell an unset TZ from an
    // empty one.
    savedTz = qgetenv("TZ");
}

void TestRideStore::cleanup()
{
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    // Makes the C library reload the restored zone, since many tests changed TZ and called
    // tzset().
    tzset();
    // Gives the owner write permission back, because failedWriteKeepsEarlierFile makes the folder
    // read-only and the temporary folder could not be removed otherwise.
    QFile::setPermissions(ridesDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Deletes the temporary data folder and everything the test wrote into it.
    dataHome.reset();
}

void TestRideStore::emptyFolder()
{
    // No helper has run yet, so the folder does not exist before the store is built.
    QVERIFY(!QFileInfo::exists(ridesDir()));
    RideStore store;
    // Building the store alone creates the folder.
    QVERIFY(QFileInfo(ridesDir()).isDir());
    QCOMPARE(store.count(), 0);
    QCOMPARE(store.rowCount(), 0);
    QCOMPARE(store.pendingCount(), 0);
    QCOMPARE(store.totalDistance(), 0.0);
    QCOMPARE(store.todayDistance(), 0.0);
    QCOMPARE(store.seasonDistance(), 0.0);
    QVERIFY(store.pendingRides().isEmpty());
}

void TestRideStore::fileText()
{
    RideStore store;
    // 09:05:09.480 at +02:00 is 07:05:09 UTC; the id is that UTC instant without separators and
    // without the milliseconds. title has escaped quotes, bike is a null string and note an empty
    // one.
    const QString id = store.addManual(QDateTime(QDate(2024, 6, 3), QTime(9, 5, 9, 480), Qt::OffsetFromUTC, 7200),
                                       12.5, QStringLiteral("Zur \"Arbeit\""), QString(), QStringLiteral(""));
    QCOMPARE(id, QStringLiteral("2024-06-03T070509"));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; the exact digits in the file show
    // that the remote id is written as a 64-bit integer.
    store.markUploaded(id, Q_INT64_C(9007199254740993));
    // Both later changes are rewrites of the same file, and the bytes below show the final state.
    store.setTrackState(id, 1);
    // Compact, keys sorted, the start as plain UTC text, null for a text
    // never set and "" for an empty one, no line break at the end.
    QCOMPARE(readBytes(ridesDir() + "/2024-06-03T070509.json"),
             QByteArray("{\"ascent\":0,\"bike\":null,\"distance\":12500,\"id\":\"2024-06-03T070509\","
                        "\"manual\":true,\"movingSeconds\":0,\"note\":\"\",\"remoteId\":9007199254740993,"
                        "\"start\":\"2024-06-03T07:05:09\",\"title\":\"Zur \\\"Arbeit\\\"\",\"totalSeconds\":0,"
                        "\"trackState\":1,\"uploaded\":true}"));
    // A manual ride has no track file.
    QVERIFY(!QFileInfo::exists(ridesDir() + "/2024-06-03T070509.gpx"));
}

void TestRideStore::roundTripThroughFiles()
{
    QVariantMap before;
    QString id;
    {
        RideStore store;
        // The title has a non-ASCII letter and the note a newline, a tab and a backslash, all of
        // which must survive JSON escaping.
        id = store.addManual(utc(2023, 8, 1, 6, 0, 0), 33.333333333333336, QStringLiteral("Über den Berg"),
                             QStringLiteral("Renner"), QStringLiteral("Zeile 1\nZeile 2\t\\"));
        QVERIFY(!id.isNull());
        store.markUploaded(id, 4711);
        store.setTrackState(id, 2);
        before = store.ride(id);
    }
    RideStore again;
    QCOMPARE(again.count(), 1);
    // The whole map must come back equal, every member included.
    QCOMPARE(again.ride(id), before);
    // QCOMPARE on doubles is fuzzy, so the ten decimals of 33333.3333333333 match the stored
    // metres.
    QCOMPARE(again.ride(id).value("distance").toDouble(), 33333.3333333333);
}

void TestRideStore::reloadSkips_data()
{
    // Each row is a file that must not become a row of the store, beside one valid ride file.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("array") << "2024-01-01T000000.json" << QByteArray("[{\"id\":\"x\"}]");
    QTest::newRow("not JSON") << "2024-01-02T000000.json" << QByteArray("{\"id\":\"x\",");
    QTest::newRow("empty file") << "2024-01-03T000000.json" << QByteArray();
    QTest::newRow("no id") << "2024-01-04T000000.json" << QByteArray("{\"start\":\"2024-01-04T00:00:00\"}");
    QTest::newRow("empty id") << "2024-01-05T000000.json" << QByteArray("{\"id\":\"\",\"distance\":1}");
    QTest::newRow("null id") << "2024-01-06T000000.json" << QByteArray("{\"id\":null,\"distance\":1}");
    // Ids that name the folder, its parent or another path are refused even in a well-formed
    // object.
    QTest::newRow("id naming the parent") << "a.json" << QByteArray("{\"id\":\"..\"}");
    QTest::newRow("id naming the folder") << "b.json" << QByteArray("{\"id\":\".\"}");
    QTest::newRow("id with a path") << "c.json" << QByteArray("{\"id\":\"../../config/x\"}");
    QTest::newRow("id with a backslash") << "d.json" << QByteArray("{\"id\":\"..\\\\x\"}");
    // Only names ending in .json are read.
    QTest::newRow("wrong suffix") << "2024-01-07T000000.json.bak" << QByteArray("{\"id\":\"y\"}");
}

void TestRideStore::reloadSkips()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    // The one valid ride that every row must still show.
    writeRideFile("2024-05-01T080000.json", rideMap("2024-05-01T080000", "2024-05-01T08:00:00"));
    writeFile(name, content);
    // A sub-folder named like a ride file is not read either.
    QVERIFY(QDir().mkpath(ridesDir() + "/2024-07-01T000000.json"));
    RideStore store;
    QCOMPARE(rowIds(store), QStringList{"2024-05-01T080000"});
}

void TestRideStore::sortOrder_data()
{
    // The files column holds flat pairs: file name, then the start value, which may be text, null
    // or text that is not a date.
    QTest::addColumn<QVariantList>("files"); // name, start text, in pairs
    QTest::addColumn<QStringList>("order");

    QTest::newRow("newest first, not by name")
        << QVariantList{"a", "2024-05-01T10:00:00", "b", "2024-06-01T10:00:00"} << QStringList{"b", "a"};
    // Start text is read as UTC with or without the trailing Z, so 10:00:00Z sorts between
    // 09:59:59 and 10:00:01 by instant, not as text.
    QTest::newRow("by instant, not by text")
        << QVariantList{"a", "2024-06-01T10:00:00Z", "b", "2024-06-01T09:59:59", "c", "2024-06-01T10:00:01"}
        << QStringList{"c", "a", "b"};
    // A null start and the text "nonsense" both sort after every valid start; 1969, before the
    // epoch, is still a valid start.
    QTest::newRow("invalid start last")
        << QVariantList{"a", QVariant(), "b", "1969-07-20T20:17:40", "c", "nonsense", "d", "2024-01-01T00:00:00"}
        << QStringList{"d", "b", "c", "a"};
    // The exchange procedure is not stable: of two equal starts ahead of a
    // newer one, the second in name order ends up first.
    QTest::newRow("equal starts")
        << QVariantList{"a", "2024-05-01T10:00:00", "b", "2024-05-01T10:00:00", "c", "2024-06-01T10:00:00"}
        << QStringList{"c", "b", "a"};
    QTest::newRow("equal starts, newest first in name order")
        << QVariantList{"a", "2024-06-01T10:00:00", "b", "2024-05-01T10:00:00", "c", "2024-05-01T10:00:00"}
        << QStringList{"a", "b", "c"};
}

void TestRideStore::sortOrder()
{
    QFETCH(QVariantList, files);
    QFETCH(QStringList, order);
    // Steps two entries at a time; an odd trailing entry would be ignored.
    for (int i = 0; i + 1 < files.size(); i += 2) {
        const QString name = files.at(i).toString();
        // The name doubles as the ride's id.
        writeRideFile(name + ".json", rideMap(name, files.at(i + 1)));
    }
    RideStore store;
    QCOMPARE(rowIds(store), order);
}

void TestRideStore::roles()
{
    // Every member has a value that differs from any default; the remote id 8589934592 is 2^33 and
    // needs more than 32 bits.
    writeFile("r.json", "{\"id\":\"r\",\"start\":\"2024-06-03T07:05:09\",\"distance\":1234.5,\"ascent\":67.5,"
                        "\"movingSeconds\":600,\"totalSeconds\":700,\"title\":\"T\",\"note\":\"N\",\"bike\":\"B\","
                        "\"uploaded\":true,\"remoteId\":8589934592,\"manual\":true,\"trackState\":2}");
    RideStore store;
    const QHash<int, QByteArray> names = store.roleNames();
    const QList<QPair<QByteArray, QVariant>> expected = {
        {"rideId", QString("r")},
        {"start", utc(2024, 6, 3, 7, 5, 9).toLocalTime()},
        {"distance", 1234.5},
        {"ascent", 67.5},
        {"movingSeconds", 600},
        {"totalSeconds", 700},
        {"title", QString("T")},
        {"note", QString("N")},
        {"bike", QString("B")},
        {"uploaded", true},
        {"remoteId", Q_INT64_C(8589934592)},
        {"manual", true},
        {"trackState", 2},
    };
    QCOMPARE(names.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // The roles are numbered one after another from 33 in the order listed above, so role 33 +
        // i must carry name i and value i.
        const int role = 33 + i;
        QCOMPARE(names.value(role), expected.at(i).first);
        const QVariant value = store.data(store.index(0), role);
        // The type is compared first because QVariant equality can convert between types; this
        // pins movingSeconds to int and remoteId to a 64-bit integer.
        QCOMPARE(value.userType(), expected.at(i).second.userType());
        QCOMPARE(value, expected.at(i).second);
    }
}

void TestRideStore::figuresNoRideHas_data()
{
    // member is appended to two ride files that already hold distance 1000; a third, plain ride
    // has 1000 metres.
    QTest::addColumn<QByteArray>("member"); // in two ride files beside a plain one
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");    // of that role in both rows
    QTest::addColumn<double>("total");

    // The member repeats the distance key. The expected total of 1000 is the plain ride alone, so
    // both files' distance must count as 0, rather than 1000 or two values of 1.5e308 whose sum
    // would overflow to infinity.
    QTest::newRow("distance 1.5e308") << QByteArray("\"distance\":1.5e308") << int(RideStore::DistanceRole)
                                      << QVariant(0.0) << 1000.0;
    // 3000000000 does not fit an int, so the row shows 0; the distances stay, and the total is
    // 3000.
    QTest::newRow("moving seconds 3000000000") << QByteArray("\"movingSeconds\":3000000000")
                                               << int(RideStore::MovingSecondsRole) << QVariant(0) << 3000.0;
    // 1e30 is beyond any 64-bit integer, so the row shows 0 as a long long.
    QTest::newRow("remote id 1e30") << QByteArray("\"remoteId\":1e30") << int(RideStore::RemoteIdRole)
                                    << QVariant(qlonglong(0)) << 3000.0;
}

// The rows and totals show finite, non-negative figures whatever the files hold.
void TestRideStore::figuresNoRideHas()
{
    QFETCH(QByteArray, member);
    QFETCH(int, role);
    QFETCH(QVariant, value);
    QFETCH(double, total);

    writeRideFile("plain.json", rideMap("plain", "2024-05-01T10:00:00"));
    writeFile("a.json", "{\"id\":\"a\",\"start\":\"2024-06-01T10:00:00\",\"distance\":1000," + member + "}");
    writeFile("b.json", "{\"id\":\"b\",\"start\":\"2024-07-01T10:00:00\",\"distance\":1000," + member + "}");
    RideStore store;
    // b on 1 July and a on 1 June sort before plain on 1 May; only rows 0 and 1 carry the member.
    QCOMPARE(rowIds(store), (QStringList{"b", "a", "plain"}));
    for (int row = 0; row < 2; ++row) {
        const QVariant shown = store.data(store.index(row), role);
        // Checks the type as well as the value, so a double 0 would not pass for the int 0.
        QCOMPARE(shown.userType(), value.userType());
        QCOMPARE(shown, value);
    }
    QCOMPARE(store.totalDistance(), total);
    // On 1 August 2024 all three starts lie in that year's season, so the season total equals the
    // whole total.
    QCOMPARE(store.seasonDistanceOn(QDate(2024, 8, 1)), total);
}

void TestRideStore::dataOutsideTheRoles_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");

    QTest::newRow("display role") << 0 << int(Qt::DisplayRole);
    // One below the first role, 33.
    QTest::newRow("role 32") << 0 << 32;
    // One past the last role: thirteen roles from 33 end at 45.
    QTest::newRow("role 46") << 0 << 46;
    QTest::newRow("row at count") << 2 << int(RideStore::RideIdRole);
    QTest::newRow("row beyond count") << 7 << int(RideStore::RideIdRole);
    QTest::newRow("negative row") << -1 << int(RideStore::RideIdRole);
}

void TestRideStore::dataOutsideTheRoles()
{
    QFETCH(int, row);
    QFETCH(int, role);
    writeRideFile("a.json", rideMap("a", "2024-05-01T10:00:00"));
    writeRideFile("b.json", rideMap("b", "2024-05-02T10:00:00"));
    RideStore store;
    QCOMPARE(store.count(), 2);
    // index() gives an invalid index for a row past the end; createIndex of
    // another model gives a valid one, which data() must still refuse.
    struct Probe : QAbstractListModel {
        int rowCount(const QModelIndex & = QModelIndex()) const override { return 100; }
        QVariant data(const QModelIndex &, int) const override { return QVariant(); }
        QModelIndex at(int row) const { return createIndex(row, 0); }
    } probe;
    // Rows inside the store use its own index(); every other row uses the foreign model's index.
    const QModelIndex index = row < store.count() && row >= 0 ? store.index(row) : probe.at(row);
    QVERIFY(!store.data(index, role).isValid());
    // A flat list: a valid parent has no children.
    QCOMPARE(store.rowCount(store.index(0)), 0);
}

void TestRideStore::startRoleIsLocalWhileMapIsUtc()
{
    // EET-2 is a fixed two hours ahead of UTC; tzset() makes the C library use it.
    qputenv("TZ", "EET-2");
    tzset();
    writeRideFile("a.json", rideMap("a", "2024-06-01T23:30:00"));
    writeRideFile("b.json", rideMap("b", QVariant()));
    RideStore store;
    const QDateTime local = store.data(store.index(0), RideStore::StartRole).toDateTime();
    QCOMPARE(local.timeSpec(), Qt::LocalTime);
    // 23:30 UTC on 1 June is 01:30 on 2 June two hours ahead, so the local date moves on by a day.
    QCOMPARE(local.date(), QDate(2024, 6, 2));
    QCOMPARE(local.time(), QTime(1, 30));
    // ride() keeps the start as UTC text without a zone suffix, as it is in the file.
    QCOMPARE(store.ride("a").value("start"), QVariant(QString("2024-06-01T23:30:00")));
    // An invalid start shows as an invalid date-time.
    const QVariant invalid = store.data(store.index(1), RideStore::StartRole);
    // An invalid start still comes back as a QDateTime, not as an empty QVariant.
    QCOMPARE(invalid.userType(), int(QMetaType::QDateTime));
    QVERIFY(!invalid.toDateTime().isValid());
    // In the map an invalid start becomes a null string.
    QVERIFY(store.ride("b").value("start").toString().isNull());
}

void TestRideStore::signalsOfOperations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("inserted");
    // Expected numbers of rowsInserted, rowsRemoved, dataChanged and countChanged emissions, then
    // the rows left afterwards.
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("changed");
    QTest::addColumn<int>("counts");
    QTest::addColumn<int>("rowsAfter");

    // "a" is at row 0 and "b" at row 1.
    QTest::newRow("addManual") << "addManual" << "" << 1 << 0 << 0 << 1 << 3;
    // Distance 0 is refused, so nothing is emitted.
    QTest::newRow("addManual refused") << "addManual" << "refused" << 0 << 0 << 0 << 0 << 2;
    QTest::newRow("remove") << "remove" << "b" << 0 << 1 << 0 << 1 << 1;
    QTest::newRow("remove unknown") << "remove" << "c" << 0 << 0 << 0 << 0 << 2;
    // markUploaded changes the pending count, so countChanged follows the row's change.
    QTest::newRow("markUploaded") << "markUploaded" << "b" << 0 << 0 << 1 << 1 << 2;
    QTest::newRow("markUploaded unknown") << "markUploaded" << "c" << 0 << 0 << 0 << 0 << 2;
    // Track state changes the row but none of the counts, so no countChanged.
    QTest::newRow("setTrackState") << "setTrackState" << "b" << 0 << 0 << 1 << 0 << 2;
    QTest::newRow("setTrackState unknown") << "setTrackState" << "c" << 0 << 0 << 0 << 0 << 2;
    // No recorder is set, so saving a recording gives a null id and changes nothing.
    QTest::newRow("saveRecording without recorder") << "saveRecording" << "" << 0 << 0 << 0 << 0 << 2;
}

void TestRideStore::signalsOfOperations()
{
    QFETCH(QString, operation);
    QFETCH(QString, id);
    QFETCH(int, inserted);
    QFETCH(int, removed);
    QFETCH(int, changed);
    QFETCH(int, counts);
    QFETCH(int, rowsAfter);

    writeRideFile("a.json", rideMap("a", "2024-06-01T10:00:00"));
    writeRideFile("b.json", rideMap("b", "2024-05-01T10:00:00"));
    RideStore store;
    QSignalSpy insertSpy(&store, &QAbstractItemModel::rowsInserted);
    QSignalSpy removeSpy(&store, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changeSpy(&store, &QAbstractItemModel::dataChanged);
    QSignalSpy resetSpy(&store, &QAbstractItemModel::modelReset);
    QSignalSpy countSpy(&store, &RideStore::countChanged);

    if (operation == "addManual")
        store.addManual(utc(2020, 1, 1, 0, 0, 0), id == "refused" ? 0.0 : 1.0, "", "", "");
    else if (operation == "remove")
        store.remove(id);
    else if (operation == "markUploaded")
        store.markUploaded(id, 5);
    else if (operation == "setTrackState")
        store.setTrackState(id, 1);
    else if (operation == "saveRecording")
        QVERIFY(store.saveRecording("", "", "").isNull());

    QCOMPARE(insertSpy.count(), inserted);
    QCOMPARE(removeSpy.count(), removed);
    QCOMPARE(changeSpy.count(), changed);
    // No operation may reset the model; each must emit row-level signals.
    QCOMPARE(resetSpy.count(), 0);
    QCOMPARE(countSpy.count(), counts);
    QCOMPARE(store.count(), rowsAfter);
    if (inserted) {
        // Inserted at the top level, first and last row both 0.
        QVERIFY(!insertSpy.at(0).at(0).toModelIndex().isValid());
        QCOMPARE(insertSpy.at(0).at(1).toInt(), 0);
        QCOMPARE(insertSpy.at(0).at(2).toInt(), 0);
    }
    if (removed) {
        // b is row 1, and exactly that one row goes.
        QCOMPARE(removeSpy.at(0).at(1).toInt(), 1);
        QCOMPARE(removeSpy.at(0).at(2).toInt(), 1);
    }
    if (changed) {
        const QModelIndex topLeft = changeSpy.at(0).at(0).toModelIndex();
        // Exactly one cell changes: row 1, column 0, which is b.
        QCOMPARE(topLeft, store.index(1, 0));
        QCOMPARE(changeSpy.at(0).at(1).toModelIndex(), topLeft);
    }
}

void TestRideStore::duplicateIdsActOnUpperRow()
{
    // Two files with the same id under different file names; both become rows.
    writeRideFile("a.json", rideMap("same", "2024-05-01T10:00:00", 1000.0));
    writeRideFile("b.json", rideMap("same", "2024-06-01T10:00:00", 2000.0));
    RideStore store;
    QCOMPARE(rowIds(store), (QStringList{"same", "same"}));
    // The newer ride, 2000 metres, is in row 0, and ride() returns that upper row.
    QCOMPARE(store.ride("same").value("distance").toDouble(), 2000.0);

    store.setTrackState("same", 1);
    // setTrackState changes only the upper of the two rows.
    QCOMPARE(store.data(store.index(0), RideStore::TrackStateRole).toInt(), 1);
    QCOMPARE(store.data(store.index(1), RideStore::TrackStateRole).toInt(), 0);

    // Neither copy is uploaded yet.
    QCOMPARE(store.pendingCount(), 2);
    store.markUploaded("same", 77);
    QCOMPARE(store.pendingCount(), 1);
    QCOMPARE(store.data(store.index(0), RideStore::RemoteIdRole).toLongLong(), Q_INT64_C(77));
    // markUploaded likewise changes only row 0; row 1 stays pending.
    QCOMPARE(store.data(store.index(1), RideStore::UploadedRole).toBool(), false);

    // remove drops the upper row; the 1000-metre ride stays.
    QVERIFY(store.remove("same"));
    QCOMPARE(store.count(), 1);
    QCOMPARE(store.data(store.index(0), RideStore::DistanceRole).toDouble(), 1000.0);
}

void TestRideStore::addManualRefuses_data()
{
    QTest::addColumn<double>("kilometres");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -3.0;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("negative infinity") << -std::numeric_limits<double>::infinity();
    // 1e307 km times 1000 overflows to infinity in metres.
    QTest::newRow("too large for metres") << 1e307;
    // Just over 100000 km.
    QTest::newRow("further than any ride") << 100000.001;
}

void TestRideStore::addManualRefuses()
{
    QFETCH(double, kilometres);
    RideStore store;
    QSignalSpy countSpy(&store, &RideStore::countChanged);
    QSignalSpy insertSpy(&store, &QAbstractItemModel::rowsInserted);
    QVERIFY(store.addManual(utc(2024, 6, 1, 10, 0, 0), kilometres, "t", "b", "n").isNull());
    QCOMPARE(store.count(), 0);
    QCOMPARE(countSpy.count(), 0);
    QCOMPARE(insertSpy.count(), 0);
    // The folder exists because the store made it, but no file was written.
    QVERIFY(QDir(ridesDir()).entryList(QDir::Files).isEmpty());
}

void TestRideStore::addManualMovesOn_data()
{
    QTest::addColumn<QStringList>("rows");
    // Names written after the store was built, so the store has no row for them.
    QTest::addColumn<QStringList>("filesOnly");
    QTest::addColumn<QString>("id");

    QTest::newRow("free") << QStringList() << QStringList() << "2024-06-01T100000";
    QTest::newRow("one taken") << QStringList{"2024-06-01T100000"} << QStringList() << "2024-06-01T100001";
    QTest::newRow("two taken, listed out of order")
        << QStringList{"2024-06-01T100001", "2024-06-01T100000"} << QStringList() << "2024-06-01T100002";
    // Only 10:00:01 is taken, so 10:00:00 is still free and is used.
    QTest::newRow("next one taken only") << QStringList{"2024-06-01T100001"} << QStringList() << "2024-06-01T100000";
    // A file that no row shows is still not replaced.
    QTest::newRow("file without a row") << QStringList() << QStringList{"2024-06-01T100000.json"}
                                        << "2024-06-01T100001";
    // A track file at 10:00:01 blocks that second as well, so the ride moves on to 10:00:02.
    QTest::newRow("stray track file") << QStringList{"2024-06-01T100000"} << QStringList{"2024-06-01T100001.gpx"}
                                      << "2024-06-01T100002";
}

void TestRideStore::addManualMovesOn()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, filesOnly);
    QFETCH(QString, id);
    for (const QString &row : rows) {
        // Each id is read back as a date to write a matching start text.
        const QDateTime start = QDateTime::fromString(row, "yyyy-MM-dd'T'HHmmss");
        writeRideFile(row + ".json", rideMap(row, QLocale::c().toString(start, "yyyy-MM-dd'T'HH:mm:ss")));
    }
    RideStore store;
    // Written after construction, so they exist only on disk.
    for (const QString &name : filesOnly)
        writeFile(name, "kept");
    const QString made = store.addManual(utc(2024, 6, 1, 10, 0, 0), 2.0, "", "", "");
    QCOMPARE(made, id);
    // The start moves on with the id: id 2024-06-01T100002 has start 10:00:02.
    QCOMPARE(store.ride(id).value("start").toString(),
             QLocale::c().toString(QDateTime::fromString(id, "yyyy-MM-dd'T'HHmmss"), "yyyy-MM-dd'T'HH:mm:ss"));
    for (const QString &name : filesOnly)
        QCOMPARE(readBytes(ridesDir() + '/' + name), QByteArray("kept"));
    QCOMPARE(store.count(), rows.size() + 1);
}

void TestRideStore::addManualStoresMetresAtTop()
{
    writeRideFile("n.json", rideMap("n", "2024-06-01T10:00:00"));
    RideStore store;
    // Dated last month, it still goes to the top until the next start.
    const QString id = store.addManual(utc(2024, 5, 1, 7, 0, 0), 10.5, "Titel", "Rad", "Notiz");
    QCOMPARE(rowIds(store), (QStringList{id, "n"}));
    const QVariantMap map = store.ride(id);
    // 10.5 km stored as 10500 metres.
    QCOMPARE(map.value("distance").toDouble(), 10500.0);
    QCOMPARE(map.value("manual").toBool(), true);
    QCOMPARE(map.value("title").toString(), QStringLiteral("Titel"));
    QCOMPARE(map.value("bike").toString(), QStringLiteral("Rad"));
    QCOMPARE(map.value("note").toString(), QStringLiteral("Notiz"));
    QCOMPARE(map.value("totalSeconds").toInt(), 0);
    QCOMPARE(map.value("uploaded").toBool(), false);
    // A manual ride has no track file.
    QVERIFY(!QFileInfo::exists(store.gpxPath(id)));

    RideStore again;
    // Read again from the files, the rows are ordered by start, so the older manual ride comes
    // last.
    QCOMPARE(rowIds(again), (QStringList{"n", id}));
}

void TestRideStore::addManualWithoutDate()
{
    RideStore store;
    // The id is cut to whole seconds, so the window takes a second off and adds one.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // An invalid start makes the ride start now.
    const QString id = store.addManual(QDateTime(), 1.0, "", "", "");
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const QDateTime stored = QDateTime::fromString(id, "yyyy-MM-dd'T'HHmmss");
    QVERIFY(stored.isValid());
    // The id text is read as a local time; remaking it with UTC takes the same digits as the UTC
    // instant it stands for.
    const QDateTime start(stored.date(), stored.time(), Qt::UTC);
    QVERIFY2(before <= start && start <= after, qPrintable(id));
}

void TestRideStore::removeRide()
{
    RideStore store;
    const QString manual = store.addManual(utc(2024, 6, 1, 10, 0, 0), 1.0, "", "", "");
    // A recorded ride, which has a track file beside its ride file.
    const QString recorded = store.saveTrack(sampleTrack(utc(2024, 6, 2, 10, 0, 0), 5), "", "", "");
    const QString gone = store.addManual(utc(2024, 6, 3, 10, 0, 0), 1.0, "", "", "");
    QVERIFY(QFileInfo::exists(store.gpxPath(recorded)));
    // The ride file is deleted behind the store's back; removing the ride must still succeed.
    QVERIFY(QFile::remove(store.jsonPath(gone)));

    // An unknown id removes nothing and reports false.
    QVERIFY(!store.remove("2000-01-01T000000"));
    QCOMPARE(store.count(), 3);
    QVERIFY(store.remove(manual));
    QVERIFY(store.remove(gone));
    QVERIFY(store.remove(recorded));
    QCOMPARE(store.count(), 0);
    // Removing the recorded ride also deleted its track file.
    QVERIFY(QDir(ridesDir()).entryList(QDir::Files).isEmpty());
    // A second removal of the same id finds nothing.
    QVERIFY(!store.remove(manual));
}

void TestRideStore::idsOutsideTheFolder_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << "";
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("parent") << "../rides-copy";
    QTest::newRow("sub-folder") << "sub/x";
    QTest::newRow("backslash") << "..\\x";
}

void TestRideStore::idsOutsideTheFolder()
{
    QFETCH(QString, id);
    RideStore store;
    // A track that would be found if the id were taken as a path.
    const QDir data(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    QVERIFY(data.mkpath("rides/sub"));
    const QByteArray gpx = sampleTrack(utc(2024, 6, 1, 10, 0, 0), 3).toGpx("x");
    for (const QString &path : {data.filePath("rides-copy.gpx"), data.filePath("rides/sub/x.gpx"),
                                data.filePath("rides.gpx"), data.filePath("rides/..\\x.gpx")}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(gpx);
    }

    // Such ids get a null path; a plain id without a file still gets a path, as loadTrack shows.
    QVERIFY(store.gpxPath(id).isNull());
    QVERIFY(store.ride(id).isEmpty());
    QVERIFY(!store.remove(id));
    Track track = sampleTrack(utc(2024, 6, 1, 10, 0, 0), 2);
    // A refused load leaves the given track as it was: two points.
    QVERIFY(!store.loadTrack(id, &track));
    QCOMPARE(track.points().size(), 2);
    // The decoy outside the folder is not removed.
    QVERIFY(QFileInfo::exists(data.filePath("rides-copy.gpx")));
}

void TestRideStore::saveRecordingNeedsRecorderAndPoints()
{
    RideStore store;
    // No recorder is set, so there is nothing to save.
    QVERIFY(store.saveRecording("t", "b", "n").isNull());
    // Qt Test fails on unexpected warnings; this warning is expected from a Recorder built without
    // a position source.
    QTest::ignoreMessage(QtWarningMsg, "vantel: no position source -- recording will not work");
    Recorder recorder(nullptr, nullptr);
    store.recorder = &recorder;
    QVERIFY(store.saveRecording("t", "b", "n").isNull());
    // A track without points is refused as well, and neither refusal writes a file.
    QVERIFY(store.saveTrack(Track(), "t", "b", "n").isNull());
    QCOMPARE(store.count(), 0);
    QVERIFY(QDir(ridesDir()).entryList(QDir::Files).isEmpty());

    recorder.start();
    const Track fixes = sampleTrack(utc(2024, 6, 1, 10, 0, 0), 4);
    for (const TrackPoint &point : fixes.points()) {
        const QGeoPositionInfo fix(QGeoCoordinate(point.latitude, point.longitude, point.altitude), point.time);
        // Fixes go in through the recorder's positionUpdated slot, called by name, since there is
        // no position source.
        QVERIFY(QMetaObject::invokeMethod(&recorder, "positionUpdated", Q_ARG(QGeoPositionInfo, fix)));
    }
    QCOMPARE(recorder.pointCount(), 4);
    // The id comes from the first fix, 10:00:00 UTC.
    QCOMPARE(store.saveRecording("t", "b", "n"), QStringLiteral("2024-06-01T100000"));
    // Four points five seconds apart give three gaps of five seconds: 15.
    QCOMPARE(store.ride("2024-06-01T100000").value("totalSeconds").toInt(), 15);
    // Saving neither stops nor resets the recording.
    QVERIFY(recorder.recording());
    QCOMPARE(recorder.pointCount(), 4);
}

void TestRideStore::savedRecording_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("trackName");
    QTest::newRow("titled") << "Feierabend" << "Feierabend";
    // Without a title, the track is named by the ride's id.
    QTest::newRow("without title") << "" << "2024-06-01T080000";
    QTest::newRow("title with a lone surrogate")
        << QStringLiteral("Tour ") + QChar(0xD800) << QStringLiteral("Tour ") + QChar(QChar::ReplacementCharacter);
}

void TestRideStore::savedRecording()
{
    QFETCH(QString, title);
    QFETCH(QString, trackName);
    qputenv("TZ", "EET-2");
    tzset();
    RideStore store;
    // The first point's time is local; the id is its UTC instant.
    const Track track = sampleTrack(QDateTime(QDate(2024, 6, 1), QTime(10, 0, 0, 250), Qt::LocalTime), 30);
    const QString id = store.saveTrack(track, title, "Renner", "Notiz");
    QCOMPARE(id, QStringLiteral("2024-06-01T080000"));

    const QVariantMap map = store.ride(id);
    QCOMPARE(map.value("start").toString(), QStringLiteral("2024-06-01T08:00:00"));
    QCOMPARE(map.value("distance").toDouble(), track.distance());
    QVERIFY(track.distance() > 100.0);
    QCOMPARE(map.value("ascent").toDouble(), track.ascent());
    QCOMPARE(map.value("movingSeconds").toInt(), track.movingSeconds());
    // Thirty points five seconds apart: 29 gaps of 5 seconds, 145.
    QCOMPARE(map.value("totalSeconds").toInt(), 29 * 5);
    QCOMPARE(map.value("manual").toBool(), false);
    QCOMPARE(map.value("trackState").toInt(), 0);
    QCOMPARE(map.value("bike").toString(), QStringLiteral("Renner"));

    Track loaded;
    QString name;
    // The track file is read back as GPX to check its name and points.
    QVERIFY(loaded.loadGpx(readBytes(store.gpxPath(id)), &name));
    QCOMPARE(name, trackName);
    QCOMPARE(loaded.points().size(), 30);
}

void TestRideStore::saveNeverReplacesAnotherRide()
{
    RideStore store;
    const Track track = sampleTrack(utc(2024, 6, 1, 10, 0, 0), 5);
    const QString first = store.saveTrack(track, "Erste", "", "");
    // The first save takes the track's own start second.
    QCOMPARE(first, QStringLiteral("2024-06-01T100000"));
    const QByteArray firstJson = readBytes(store.jsonPath(first));
    const QByteArray firstGpx = readBytes(store.gpxPath(first));

    // The same recording again, then a manual ride and a stray file taking
    // the next seconds: each new ride moves on instead of replacing one.
    QCOMPARE(store.saveTrack(track, "Zweite", "", ""), QStringLiteral("2024-06-01T100001"));
    QCOMPARE(store.addManual(utc(2024, 6, 1, 10, 0, 2), 1.0, "", "", ""), QStringLiteral("2024-06-01T100002"));
    // A file that is not a ride still blocks its name.
    writeFile("2024-06-01T100003.json", "{}");
    const QString last = store.saveTrack(track, "Dritte", "", "");
    // 10:00:00 to 10:00:03 are taken, so the third save of the same track moves on to 10:00:04.
    QCOMPARE(last, QStringLiteral("2024-06-01T100004"));
    // The stored start moves on with the id.
    QCOMPARE(store.ride(last).value("start").toString(), QStringLiteral("2024-06-01T10:00:04"));

    QCOMPARE(store.count(), 4);
    // The first ride's files are unchanged, byte for byte.
    QCOMPARE(readBytes(store.jsonPath(first)), firstJson);
    QCOMPARE(readBytes(store.gpxPath(first)), firstGpx);
    QCOMPARE(readBytes(ridesDir() + "/2024-06-01T100003.json"), QByteArray("{}"));
}

void TestRideStore::loadTrack()
{
    RideStore store;
    const QString recorded = store.saveTrack(sampleTrack(utc(2024, 6, 1, 10, 0, 0), 12), "", "", "");
    const QString manual = store.addManual(utc(2024, 6, 2, 10, 0, 0), 3.0, "", "", "");

    Track track = sampleTrack(utc(2020, 1, 1, 0, 0, 0), 3);
    // A manual ride has no track file: the load fails and the track keeps its three points from
    // 2020.
    QVERIFY(!store.loadTrack(manual, &track));
    QCOMPARE(track.points().size(), 3);
    QCOMPARE(track.firstTime(), utc(2020, 1, 1, 0, 0, 0));
    // A null track pointer fails even though the file exists.
    QVERIFY(!store.loadTrack(recorded, nullptr));

    QVERIFY(store.loadTrack(recorded, &track));
    QCOMPARE(track.points().size(), 12);
    QCOMPARE(track.firstTime(), utc(2024, 6, 1, 10, 0, 0));

    // Only the file counts, not the rows.
    QVERIFY(QFile::copy(store.gpxPath(recorded), store.gpxPath("elsewhere")));
    QVERIFY(store.loadTrack("elsewhere", &track));
    // An unknown but plain id still gets the path a track would have.
    QCOMPARE(store.gpxPath("no-such-ride"), ridesDir() + "/no-such-ride.gpx");

    // A GPX file cut off mid-point fails to load.
    writeFile("broken.gpx", "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\">");
    QVERIFY(!store.loadTrack("broken", &track));
}

void TestRideStore::pendingRides()
{
    writeRideFile("a.json", rideMap("a", "2024-06-03T10:00:00"));
    // b is already uploaded, so a and c are pending.
    writeRideFile("b.json", {{"id", "b"}, {"start", "2024-06-02T10:00:00"}, {"uploaded", true}});
    writeRideFile("c.json", rideMap("c", "2024-06-01T10:00:00"));
    RideStore store;
    QCOMPARE(store.pendingCount(), 2);
    QList<Ride> pending = store.pendingRides();
    QCOMPARE(pending.size(), 2);
    // Pending rides come in row order, newest first: a on 3 June, then c on 1 June.
    QCOMPARE(pending.at(0).id, QStringLiteral("a"));
    QCOMPARE(pending.at(1).id, QStringLiteral("c"));

    QSignalSpy countSpy(&store, &RideStore::countChanged);
    store.markUploaded("c", 12);
    // Marking a ride uploaded emits countChanged once.
    QCOMPARE(countSpy.count(), 1);
    QCOMPARE(store.pendingCount(), 1);
    QCOMPARE(store.pendingRides().size(), 1);
    // The change reached the file, read back without a store.
    const QVariantMap reread = Json::parse(readBytes(ridesDir() + "/c.json")).toMap();
    QCOMPARE(reread.value("uploaded").toBool(), true);
    QCOMPARE(reread.value("remoteId").toLongLong(), Q_INT64_C(12));
}

void TestRideStore::totalsByDay_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QVariant>("start");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("countsToday");
    QTest::addColumn<bool>("countsInSeason");

    const QByteArray ahead = "EET-2"; // two hours ahead of UTC, no daylight saving
    const QDate june15(2025, 6, 15);
    // 22:00 UTC on 19 March is 00:00 on 20 March two hours ahead: the first minute of the season.
    QTest::newRow("20 March 00:00 local") << ahead << QVariant("2025-03-19T22:00:00") << june15 << false << true;
    // One minute earlier it is still 19 March local, before the season.
    QTest::newRow("19 March 23:59 local") << ahead << QVariant("2025-03-19T21:59:00") << june15 << false << false;
    QTest::newRow("30 September 23:59 local") << ahead << QVariant("2025-09-30T21:59:00") << june15 << false << true;
    // 22:00 UTC on 30 September is 00:00 on 1 October local, after the season.
    QTest::newRow("1 October 00:00 local") << ahead << QVariant("2025-09-30T22:00:00") << june15 << false << false;
    // A ride in last year's season does not count in this year's.
    QTest::newRow("season of last year") << ahead << QVariant("2024-03-20T12:00:00") << june15 << false << false;
    QTest::newRow("season of next year") << ahead << QVariant("2026-06-15T12:00:00") << june15 << false << false;
    // 23:30 UTC on 1 June is 01:30 on 2 June two hours ahead, so it counts on 2 June.
    QTest::newRow("23:30 UTC is tomorrow here")
        << ahead << QVariant("2025-06-01T23:30:00") << QDate(2025, 6, 2) << true << true;
    QTest::newRow("23:30 UTC is not today here")
        << ahead << QVariant("2025-06-01T23:30:00") << QDate(2025, 6, 1) << false << true;
    QTest::newRow("23:30 UTC is today in UTC")
        << QByteArray("UTC0") << QVariant("2025-06-01T23:30:00") << QDate(2025, 6, 1) << true << true;
    // XST+5 in POSIX form is five hours behind UTC: 03:00 UTC on 20 March is 22:00 on 19 March
    // local, outside the season.
    QTest::newRow("20 March UTC is 19 March behind")
        << QByteArray("XST+5") << QVariant("2025-03-20T03:00:00") << june15 << false << false;
    // A ride without a start counts towards no day and no season, but towards the overall total.
    QTest::newRow("invalid start") << ahead << QVariant() << QDate(2025, 6, 15) << false << false;
}

void TestRideStore::totalsByDay()
{
    QFETCH(QByteArray, tz);
    QFETCH(QVariant, start);
    QFETCH(QDate, today);
    QFETCH(bool, countsToday);
    QFETCH(bool, countsInSeason);
    qputenv("TZ", tz);
    tzset();
    writeRideFile("r.json", rideMap("r", start, 2500.0));
    // A ride on 15 January, outside every season and every tested day, that counts only in the
    // overall total.
    writeRideFile("other.json", rideMap("other", "2025-01-15T12:00:00", 100.0));
    RideStore store;
    QCOMPARE(store.todayDistanceOn(today), countsToday ? 2500.0 : 0.0);
    QCOMPARE(store.seasonDistanceOn(today), countsInSeason ? 2500.0 : 0.0);
    // 2500 + 100, whatever the start of r.
    QCOMPARE(store.totalDistance(), 2600.0);
}

void TestRideStore::totalsWithTheClock()
{
    const QDate today = QDate::currentDate();
    RideStore store;
    // Yesterday 4 km, now 2.5 km, a year ago 1 km.
    store.addManual(QDateTime::currentDateTime().addDays(-1), 4.0, "", "", "");
    store.addManual(QDateTime::currentDateTime(), 2.5, "", "", "");
    store.addManual(QDateTime::currentDateTime().addYears(-1), 1.0, "", "", "");
    // Read through the store's properties, as a user interface would bind them.
    const double todayDistance = store.property("todayDistance").toDouble();
    // A midnight between the reads would move what "today" means.
    if (QDate::currentDate() != today)
        QSKIP("the day changed while the test ran");
    QCOMPARE(todayDistance, 2500.0);
    // Whether yesterday lies in the season depends on the date, so the property is compared with
    // the dated call.
    QCOMPARE(store.property("seasonDistance").toDouble(), store.seasonDistanceOn(QDate::currentDate()));
    // 4 + 2.5 + 1 km is 7500 metres.
    QCOMPARE(store.property("totalDistance").toDouble(), 7500.0);
    QCOMPARE(store.property("count").toInt(), 3);
    // addManual leaves rides unuploaded, so all three are pending.
    QCOMPARE(store.property("pendingCount").toInt(), 3);
}

void TestRideStore::totalsOnEdgeDays_data()
{
    QTest::addColumn<QByteArray>("tz");
    // With TZ unset the system's zone applies.
    QTest::newRow("TZ unset") << QByteArray();
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("New York") << QByteArray("America/New_York");
    // Its clocks change at midnight: a local day that starts at 01:00 or twice.
    QTest::newRow("Santiago") << QByteArray("America/Santiago");
    // Half an hour of daylight saving.
    QTest::newRow("Lord Howe") << QByteArray("Australia/Lord_Howe");
    // A POSIX rule string: one hour ahead, two in summer.
    QTest::newRow("rule string") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
    QTest::newRow("fixed two hours ahead") << QByteArray("EET-2");
    // Fourteen hours ahead of UTC.
    QTest::newRow("fourteen hours ahead") << QByteArray("Pacific/Kiritimati");
}

void TestRideStore::totalsOnEdgeDays()
{
    QFETCH(QByteArray, tz);
    // tzset() follows at once, so every conversion in this test uses the row's zone.
    setZoneQuietly(tz);
    tzset();
    const QDate today = QDate::currentDate();
    const auto localUtc = [](const QDate &day, int hour, int minute) {
        // The UTC instant of a local wall time on a given day.
        return QDateTime(day, QTime(hour, minute), Qt::LocalTime).toUTC();
    };

    // Half an hour before and after the local midnights around today, the
    // last and the next change of the offset, and the season's limits.
    QList<QDateTime> starts;
    QList<QDate> edgeDays{today.addDays(-1), today, today.addDays(1)};
    for (int direction : {-1, 1}) {
        // The nearest offset changes behind and ahead of now, if the zone has any.
        const QDateTime change = offsetChange(QDateTime::currentDateTimeUtc(), direction);
        if (!change.isValid())
            continue;
        // Starts around the change: one and a half hours and half an hour either side, the second
        // before it and the change itself.
        for (int seconds : {-5400, -1800, -1, 0, 1800, 5400})
            starts << change.addSecs(seconds);
        const QDate day = change.toLocalTime().date();
        edgeDays << day.addDays(-1) << day << day.addDays(1);
    }
    for (const QDate &day : {seasonFirst(today), seasonLast(today)})
        edgeDays << day.addDays(-1) << day << day.addDays(1);
    for (const QDate &day : edgeDays)
        starts << localUtc(day, 0, 30) << localUtc(day, 23, 30);
    // Outside the years the C library converts, and without a start.
    starts << utc(1969, 12, 31, 23, 30, 0) << utc(2038, 6, 30, 23, 30, 0) << utc(2041, 3, 19, 23, 30, 0)
           << QDateTime();

    RideStore store;
    QList<Ride> rides;
    // Powers of two: every set of rides has a sum of its own.
    for (int i = 0; i < starts.size(); ++i)
        rides << totalsRide(i, starts.at(i), std::ldexp(1.0, i));
    // Sums of distinct powers 2^0 to 2^52 stay below 2^53 and are exact in a double.
    QVERIFY(rides.size() < 53);
    // Rides are set in memory without files, and the totals are read from them.
    store.rides = rides;

    QList<QDate> days;
    // Checks the day before, of and after each ride's local day.
    for (const Ride &ride : rides) {
        const QDate day = referenceDay(ride.start);
        if (day.isValid())
            days << day.addDays(-1) << day << day.addDays(1);
    }
    compareTotalsOnDays(store, rides, days);

    // The calls without a date use today; they are read before the date check, so a day change in
    // between skips the test.
    const double todayDistance = store.todayDistance();
    const double seasonDistance = store.seasonDistance();
    if (QDate::currentDate() != today)
        QSKIP("the day changed while the test ran");
    const QList<QDate> rideDays = referenceDays(rides);
    QCOMPARE(todayDistance, referenceDistance(rides, rideDays, today, today));
    QCOMPARE(seasonDistance, referenceDistance(rides, rideDays, seasonFirst(today), seasonLast(today)));
}

void TestRideStore::totalsFollowZoneChange_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("UTC to two hours ahead") << QByteArray("UTC0") << QByteArray("EET-2");
    QTest::newRow("Berlin to Santiago") << QByteArray("Europe/Berlin") << QByteArray("America/Santiago");
    QTest::newRow("unset to Kiritimati") << QByteArray() << QByteArray("Pacific/Kiritimati");
    QTest::newRow("Kiritimati to unset") << QByteArray("Pacific/Kiritimati") << QByteArray();
}

void TestRideStore::totalsFollowZoneChange()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // The starts are built in the zone the test ends in, around its midnights.
    setZoneQuietly(after);
    tzset();
    // Rides half an hour either side of the new zone's midnights.
    QList<QDateTime> starts;
    QList<QDate> days;
    for (const QDate &day : {QDate(2025, 1, 15), QDate(2025, 3, 19), QDate(2025, 3, 20), QDate(2025, 7, 4),
                             QDate(2025, 9, 30), QDate(2025, 10, 1)}) {
        starts << QDateTime(day, QTime(0, 30), Qt::LocalTime).toUTC()
               << QDateTime(day, QTime(23, 30), Qt::LocalTime).toUTC();
        days << day.addDays(-1) << day << day.addDays(1);
    }
    RideStore store;
    for (int i = 0; i < starts.size(); ++i)
        store.rides << totalsRide(i, starts.at(i), std::ldexp(1.0, i));

    const auto allTotals = [&] {
        QList<double> totals;
        for (const QDate &day : days)
            totals << store.todayDistanceOn(day) << store.seasonDistanceOn(day);
        return totals;
    };
    // Totals are first taken in the other zone, with tzset(), so that the C library has that zone
    // loaded.
    setZoneQuietly(before);
    tzset();
    const QList<QDate> daysBefore = referenceDays(store.rides);
    const QList<double> totalsBefore = allTotals();
    // Nothing but the environment changes; the next read must follow it.
    setZoneQuietly(after);
    const QList<double> totalsAfter = allTotals();
    // The two zones must give different totals, or the check below could not tell them apart.
    QVERIFY(totalsAfter != totalsBefore);
    compareTotalsOnDays(store, store.rides, days);
    // The reference days also differ between the zones, so the reference itself followed the new
    // TZ.
    QVERIFY(referenceDays(store.rides) != daysBefore);
}

void TestRideStore::totalsOverThreeYears_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::newRow("TZ unset") << QByteArray();
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("Santiago") << QByteArray("America/Santiago");
    QTest::newRow("Lord Howe") << QByteArray("Australia/Lord_Howe");
}

void TestRideStore::totalsOverThreeYears()
{
    constexpr int kRides = 2000;
    constexpr qint64 kThreeYears = qint64(3) * 365 * 24 * 3600;
    QFETCH(QByteArray, tz);
    setZoneQuietly(tz);
    tzset();
    // A fixed seed gives the same rides on every run.
    QRandomGenerator random(16);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime first = now.addSecs(-kThreeYears);
    RideStore store;
    double total = 0.0;
    int pending = 0;
    for (int i = 0; i < kRides; ++i) {
        // Starts spread evenly over the last three years, distances from 100 to 90100 metres.
        const Ride ride = totalsRide(i, first.addSecs(qint64(random.bounded(double(kThreeYears)))),
                                     100.0 + random.bounded(90000.0));
        store.rides << ride;
        total += ride.distance;
        pending += ride.uploaded ? 0 : 1;
    }

    QList<QDate> days;
    // Every day from the day before the first possible start to the day after today, around 1100
    // days.
    for (QDate day = first.date().addDays(-1); day <= now.date().addDays(1); day = day.addDays(1))
        days << day;
    compareTotalsOnDays(store, store.rides, days);
    QCOMPARE(store.totalDistance(), total);
    // Rides whose index is not a multiple of three are pending.
    QCOMPARE(store.pendingCount(), pending);
}

void TestRideStore::failedWriteKeepsEarlierFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("read-only folder") << "read-only";
    QTest::newRow("file system full") << "size limit";
}

void TestRideStore::failedWriteKeepsEarlierFile()
{
    QFETCH(QString, failure);
    // The superuser can write into the folder despite the missing write bit.
    if (failure == "read-only" && geteuid() == 0)
        QSKIP("root writes into read-only folders");

    RideStore store;
    // The 200-character note makes the file larger than 200 bytes, more than the 64 of the
    // size-limit row.
    const QString id = store.addManual(utc(2024, 6, 1, 10, 0, 0), 8.0, "Alt", "", QString(200, 'n'));
    QVERIFY(!id.isNull());
    const QByteArray before = readBytes(store.jsonPath(id));
    QVERIFY(before.size() > 200);
    // Hidden files count too, so a temporary file left behind would show below.
    const QStringList filesBefore = QDir(ridesDir()).entryList(QDir::Files | QDir::Hidden);

    QScopedPointer<FileSizeLimit> limit;
    if (failure == "read-only")
        QVERIFY(QFile::setPermissions(ridesDir(), QFile::ReadOwner | QFile::ExeOwner));
    else
        limit.reset(new FileSizeLimit(64));

    store.markUploaded(id, 99);
    store.setTrackState(id, 1);
    // The row shows the change even though the file could not be written.
    QCOMPARE(store.data(store.index(0), RideStore::UploadedRole).toBool(), true); // in memory only
    QSignalSpy countSpy(&store, &RideStore::countChanged);
    // Refused saves add no row and emit no countChanged.
    QVERIFY(store.addManual(utc(2024, 6, 2, 10, 0, 0), 8.0, "Neu", "", QString(200, 'n')).isNull());
    QVERIFY(store.saveTrack(sampleTrack(utc(2024, 6, 3, 10, 0, 0), 40), "Neu", "", "").isNull());
    QCOMPARE(countSpy.count(), 0);
    QCOMPARE(store.count(), 1);

    limit.reset();
    // The earlier ride file is still whole.
    QCOMPARE(readBytes(store.jsonPath(id)), before);
    // Nothing half-written is left behind beside it.
    QStringList filesAfter = QDir(ridesDir()).entryList(QDir::Files | QDir::Hidden);
    filesAfter.removeAll(QStringLiteral("2024-06-03T100000.gpx")); // a track may or may not have fitted
    QCOMPARE(filesAfter, filesBefore);
}

int TestRideStore::saveLoop()
{
    RideStore store;
    // A 64 KiB note makes every ride file large, so that each write takes longer.
    const QString note(64 * 1024, QLatin1Char('x'));
    const Track track = sampleTrack(utc(2024, 6, 1, 10, 0, 0), 400);
    // A ride file exists before the parent is told the child is ready.
    const QString id = store.addManual(utc(2024, 5, 1, 10, 0, 0), 12.5, "Schleife", "Renner", note);
    if (id.isNull())
        return 1;
    // Written straight to the descriptor, unbuffered, so the parent reads the line at once.
    if (::write(STDOUT_FILENO, "ready\n", 6) != 6)
        return 1;
    // Rewrites the same ride without end; only the parent's kill stops the loop.
    for (qint64 i = 1;; ++i) {
        store.markUploaded(id, i);
        store.setTrackState(id, int(i % 3));
        // Every sixteenth round saves the 400-point track again, each time as a new ride one
        // second later.
        if (i % 16 == 0)
            store.saveTrack(track, "Schleife", "Renner", note);
    }
}

void TestRideStore::killedWhileSaving()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child uses this test's data folder, so its files are checked here.
    env.insert("XDG_DATA_HOME", dataHome->path());
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs this same binary in child mode, which enters saveLoop().
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kSaveLoopArg)});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(10000));
        // The child has saved its first ride once it writes this line.
        QCOMPARE(child.readAll(), QByteArray("ready\n"));
        // Waits 2, 5, 8 ... 35 milliseconds, so the kills land at different points of the writes.
        QTest::qWait(2 + round * 3);
        QCOMPARE(child.state(), QProcess::Running);
        // kill() sends SIGKILL on Unix, which gives the store no chance to clean up.
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

    const QDir dir(ridesDir());
    // QDir leaves hidden files out by default, so leftover temporary files are not among these.
    const QStringList jsonFiles = dir.entryList({"*.json"}, QDir::Files);
    QVERIFY(!jsonFiles.isEmpty());
    for (const QString &name : jsonFiles) {
        QString error;
        const QVariant parsed = Json::parse(readBytes(dir.filePath(name)), &error);
        // Every ride file must parse as a JSON object, never half of one.
        QVERIFY2(parsed.type() == QVariant::Map, qPrintable(name + ": " + error));
    }
    for (const QString &name : dir.entryList({"*.gpx"}, QDir::Files)) {
        Track track;
        QVERIFY2(track.loadGpx(readBytes(dir.filePath(name)), nullptr), qPrintable(name));
        // Every track file must be whole, with all 400 points.
        QCOMPARE(track.points().size(), 400);
    }
    RideStore store;
    // A new store reads every one of these files as a ride.
    QCOMPARE(store.count(), jsonFiles.size());
}

// Whether the file system gives the file's birth time.
static bool keepsBirthTime(const QString &path)
{
    // statx asks for the birth time; it counts as kept only when the call succeeds and the
    // answer's mask includes STATX_BTIME.
    struct statx info;
    return ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &info) == 0
        && (info.stx_mask & STATX_BTIME);
}

void TestRideStore::rewriteRepairsDamagedFile_data()
{
    // "bytes": the file then holds `content`, written in place a minute
    // ago, "fresh bytes" just now; "new bytes": a new file in its place
    // holds it, made just now, "aged new bytes" one made a minute ago;
    // "gone", "folder", "link"
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("operation"); // "mark" or "track"
    QTest::addColumn<bool>("repaired");

    QTest::newRow("torn") << "bytes" << QByteArray("half") << "mark" << true;
    QTest::newRow("torn, track state") << "bytes" << QByteArray("half") << "track" << true;
    QTest::newRow("empty") << "bytes" << QByteArray() << "mark" << true;
    QTest::newRow("not JSON") << "bytes" << QByteArray("nicht JSON") << "track" << true;
    QTest::newRow("an array") << "bytes" << QByteArray("[1,2]") << "mark" << true;
    QTest::newRow("a text") << "bytes" << QByteArray("\"2024\"") << "track" << true;
    QTest::newRow("an object without id") << "bytes" << QByteArray("{\"distance\":5}") << "mark" << true;
    QTest::newRow("an object with an empty id") << "bytes" << QByteArray("{\"id\":\"\"}") << "track" << true;
    QTest::newRow("an object whose id names the parent") << "bytes" << QByteArray("{\"id\":\"..\"}") << "mark"
                                                         << true;
    QTest::newRow("torn, a new file a minute old") << "aged new bytes" << QByteArray("half") << "mark" << true;
    QTest::newRow("empty, a new file a minute old") << "aged new bytes" << QByteArray() << "track" << true;
    // Perhaps another process's new ride, written in place and not yet whole.
    QTest::newRow("torn, a new file just made") << "new bytes" << QByteArray("half") << "mark" << false;
    QTest::newRow("empty, a new file just made") << "new bytes" << QByteArray() << "track" << false;
    // Still the file last written: no save in progress.
    QTest::newRow("torn in place just now") << "fresh bytes" << QByteArray("half") << "mark" << true;
    // A whole file of another ride is no damage.
    QTest::newRow("another ride") << "bytes" << Json::serialize(rideMap("2024-01-01T000000", "2024-01-01T00:00:00"))
                                  << "mark" << false;
    QTest::newRow("gone") << "gone" << QByteArray() << "mark" << false;
    QTest::newRow("gone, track state") << "gone" << QByteArray() << "track" << false;
    QTest::newRow("a folder at its name") << "folder" << QByteArray() << "mark" << false;
    QTest::newRow("a dangling link at its name") << "link" << QByteArray() << "track" << false;
}

// A rewrite that finds the ride's file damaged writes the ride again from
// its row with the change, so that the ride is there at the next start;
// not a damaged file that is not the one the store last read or wrote and
// changed just now, which may be a second process's save in progress.
// Where the file system keeps no birth times, a file torn in place just
// now cannot be told from a new one given the freed number at once, and is
// left alone too.
// What is no damage is left as it is: another ride's file, no file, a file
// that cannot be read. The change then stays in memory.
void TestRideStore::rewriteRepairsDamagedFile()
{
    QFETCH(QString, damage);
    QFETCH(QByteArray, content);
    QFETCH(QString, operation);
    QFETCH(bool, repaired);

    RideStore store;
    const QString id = store.addManual(utc(2024, 6, 1, 10, 0, 0), 12.5, "Zur Arbeit", "", "Notiz");
    QVERIFY(!id.isNull());
    const QString path = store.jsonPath(id);
    Ride expected = Ride::fromMap(store.ride(id));
    const QByteArray whole = readBytes(path);
    // In place keeps the same file; otherwise the old one is removed and a new file takes its
    // name.
    const bool inPlace = damage == "bytes" || damage == "fresh bytes";
    if (!inPlace)
        QVERIFY(QFile::remove(path));
    if (damage.endsWith("bytes"))
        writeFile(id + ".json", content == "half" ? whole.left(whole.size() / 2) : content);
    if (damage == "bytes" || damage == "aged new bytes") {
        // Sets both access and modification time a minute into the past.
        struct timeval times[2] {};
        times[0].tv_sec = times[1].tv_sec = time_t(QDateTime::currentSecsSinceEpoch() - 60);
        QVERIFY(::utimes(QFile::encodeName(path).constData(), times) == 0);
    } else if (damage == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (damage == "link")
        QVERIFY(QFile::link(ridesDir() + "/nowhere.json", path));
    const QByteArray before = readBytes(path);
    // On such file systems a torn file and a new file cannot be told apart, so this row expects no
    // repair.
    if (damage == "fresh bytes" && !keepsBirthTime(path))
        repaired = false;

    if (operation == "mark") {
        store.markUploaded(id, 4711);
        expected.uploaded = true;
        expected.remoteId = 4711;
    } else {
        store.setTrackState(id, 2);
        expected.trackState = 2;
    }
    // The row takes the change in every case.
    QCOMPARE(store.ride(id), expected.toMap());
    if (repaired) {
        // The repaired file holds exactly the row with the change.
        QCOMPARE(readBytes(path), Json::serialize(expected.toMap()));
        QCOMPARE(RideStore().ride(id), expected.toMap());
        // Only the ride file is left, no temporary file beside it.
        QCOMPARE(QDir(ridesDir()).entryList(QDir::Files | QDir::Hidden), QStringList{id + ".json"});
    } else {
        // An unrepaired file, folder or link stays exactly as it was.
        QCOMPARE(readBytes(path), before);
        QCOMPARE(QFileInfo(path).isDir(), damage == "folder");
        QCOMPARE(QFileInfo(path).isSymLink(), damage == "link");
        // A new store finds no valid ride under that id.
        QVERIFY(RideStore().ride(id).isEmpty());
    }
}

void TestRideStore::countFollowsReread_data()
{
    // Members a second process wrote into the ride's file, over the ones the row holds.
    QTest::addColumn<QVariantMap>("inFile"); // what another process wrote over the ride's members
    QTest::addColumn<int>("counts");
    QTest::addColumn<int>("pending");
    QTest::addColumn<double>("total");

    // Uploaded in the file: pending drops to 0, and countChanged goes out once.
    QTest::newRow("marked uploaded") << QVariantMap{{"uploaded", true}, {"remoteId", 9}} << 1 << 0 << 12500.0;
    // The same as the row: setTrackState changes only the track state, no count.
    QTest::newRow("as the row") << QVariantMap() << 0 << 1 << 12500.0;
    QTest::newRow("a note changed") << QVariantMap{{"note", "anders"}} << 0 << 1 << 12500.0;
    // A changed distance moves the overall total to 13000 but leaves the pending count.
    QTest::newRow("distance changed") << QVariantMap{{"distance", 13000.0}} << 1 << 1 << 13000.0;
}

// setTrackState reads the file again: when that changes what the totals
// count, countChanged goes out with the row's change.
void TestRideStore::countFollowsReread()
{
    QFETCH(QVariantMap, inFile);
    QFETCH(int, counts);
    QFETCH(int, pending);
    QFETCH(double, total);

    RideStore store;
    const QString id = store.addManual(utc(2024, 6, 1, 10, 0, 0), 12.5, "", "", "");
    QVariantMap map = store.ride(id);
    for (auto it = inFile.constBegin(); it != inFile.constEnd(); ++it)
        map.insert(it.key(), it.value());
    // Simulates the other process's write, behind this store's back.
    writeRideFile(id + ".json", map);
    // The store has not read the file again yet.
    QCOMPARE(store.pendingCount(), 1);

    QSignalSpy countSpy(&store, &RideStore::countChanged);
    QSignalSpy changeSpy(&store, &QAbstractItemModel::dataChanged);
    store.setTrackState(id, 1);
    // The row changes once, whatever the file held.
    QCOMPARE(changeSpy.count(), 1);
    QCOMPARE(countSpy.count(), counts);
    QCOMPARE(store.pendingCount(), pending);
    QCOMPARE(store.totalDistance(), total);
    QCOMPARE(store.data(store.index(0), RideStore::TrackStateRole).toInt(), 1);
}

void TestRideStore::danglingLinkTakesTheName_data()
{
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<bool>("recorded");
    QTest::newRow("at the ride file's name, manual ride") << "2024-06-01T100000.json" << false;
    QTest::newRow("at the track's name, manual ride") << "2024-06-01T100000.gpx" << false;
    QTest::newRow("at the track's name, recorded ride") << "2024-06-01T100000.gpx" << true;
    QTest::newRow("at the ride file's name, recorded ride") << "2024-06-01T100000.json" << true;
}

// A name taken by a link to nothing is taken: a new ride moves on by a
// second and leaves the link as it is.
void TestRideStore::danglingLinkTakesTheName()
{
    QFETCH(QString, linkName);
    QFETCH(bool, recorded);
    RideStore store;
    const QString link = ridesDir() + '/' + linkName;
    // A link to a file that does not exist.
    QVERIFY(QFile::link(ridesDir() + "/nowhere", link));
    const QString id = recorded ? store.saveTrack(sampleTrack(utc(2024, 6, 1, 10, 0, 0), 5), "", "", "")
                                : store.addManual(utc(2024, 6, 1, 10, 0, 0), 2.0, "", "", "");
    // The name is taken, so the ride moves on to 10:00:01.
    QCOMPARE(id, QStringLiteral("2024-06-01T100001"));
    QVERIFY(QFileInfo(link).isSymLink());
    // The link still points at nothing; the store did not write through it.
    QVERIFY(!QFileInfo::exists(link));
    QStringList wanted{linkName, id + ".json"};
    if (recorded)
        wanted << id + ".gpx";
    wanted.sort();
    // Lists the link together with the new ride's files, hidden files included, and nothing else
    // may be there.
    QCOMPARE(QDir(ridesDir()).entryList(QDir::Files | QDir::System | QDir::Hidden), wanted);
}

void TestRideStore::leftoversOlderThanAnHour_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("removed");

    // A leftover's name is a dot, the id, .gpx or .json, a dot and six letters or digits.
    QTest::newRow("track, two hours") << ".2024-06-01T100000.gpx.aB3dE9" << 7200 << true;
    QTest::newRow("ride file, two hours") << ".2024-06-01T100000.json.Zz09aa" << 7200 << true;
    QTest::newRow("ride file of another id, a day") << ".r1.json.abcdef" << 86400 << true;
    // 61 minutes old is past the hour; 59 minutes is not.
    QTest::newRow("track, 61 minutes") << ".2024-06-01T100000.gpx.aB3dE9" << 3660 << true;
    QTest::newRow("track, 59 minutes") << ".2024-06-01T100000.gpx.aB3dE9" << 3540 << false;
    QTest::newRow("track, just made") << ".2024-06-01T100000.gpx.aB3dE9" << 0 << false;
    // The clock ran ahead when it was made and was set right since.
    QTest::newRow("track, two hours ahead") << ".2024-06-01T100000.gpx.aB3dE9" << -7200 << true;
    QTest::newRow("ride file, 61 minutes ahead") << ".2024-06-01T100000.json.aB3dE9" << -3660 << true;
    // A minute ahead stays, like a file just made.
    QTest::newRow("track, a minute ahead") << ".2024-06-01T100000.gpx.aB3dE9" << -60 << false;
    // Suffixes of three or seven characters, or with a character that is not a letter or digit, do
    // not match.
    QTest::newRow("three letters") << ".2024-06-01T100000.gpx.abc" << 7200 << false;
    QTest::newRow("seven letters") << ".2024-06-01T100000.gpx.abcdefg" << 7200 << false;
    QTest::newRow("not a letter") << ".2024-06-01T100000.gpx.abc-ef" << 7200 << false;
    QTest::newRow("another suffix") << ".2024-06-01T100000.txt.abcdef" << 7200 << false;
    QTest::newRow("not hidden") << "2024-06-01T100000.gpx.abcdef" << 7200 << false;
    // Without an id before the suffix the name does not match either.
    QTest::newRow("no id") << "..gpx.abcdef" << 7200 << false;
    QTest::newRow("other hidden file") << ".filler" << 7200 << false;
}

// Hidden temporary files of saves that were killed go when the store is
// built, once they are older than an hour or dated more than an hour
// ahead; younger ones may be a second process's save in progress. Nothing
// else is touched.
void TestRideStore::leftoversOlderThanAnHour()
{
    QFETCH(QString, name);
    QFETCH(int, ageSeconds);
    QFETCH(bool, removed);
    writeRideFile("2024-06-01T100000.json", rideMap("2024-06-01T100000", "2024-06-01T10:00:00"));
    // The content does not matter here.
    writeFile(name, "<gpx/>");
    const QByteArray path = QFile::encodeName(ridesDir() + '/' + name);
    struct timeval times[2] {};
    // Sets both access and modification time to now minus the age, so a negative age lies in the
    // future.
    times[0].tv_sec = times[1].tv_sec = time_t(QDateTime::currentSecsSinceEpoch() - ageSeconds);
    QVERIFY(::utimes(path.constData(), times) == 0);

    RideStore store;
    QCOMPARE(QFileInfo::exists(QFile::decodeName(path)), !removed);
    // The ride itself is read as usual in every row.
    QCOMPARE(rowIds(store), QStringList{"2024-06-01T100000"});
    QVERIFY(QFileInfo::exists(ridesDir() + "/2024-06-01T100000.json"));
}

void TestRideStore::modelChecks()
{
    writeRideFile("a.json", rideMap("a", "2024-05-01T10:00:00"));
    writeRideFile("b.json", rideMap("b", "2024-06-01T10:00:00"));
    RideStore store;
    // The tester checks the model's consistency at each signal during the operations below, and
    // reports through Qt Test.
    QAbstractItemModelTester tester(&store, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QString id = store.addManual(utc(2024, 7, 1, 10, 0, 0), 1.0, "", "", "");
    store.markUploaded("a", 3);
    store.setTrackState("b", 2);
    // Removes the new ride, then a, leaving b.
    QVERIFY(store.remove(id));
    QVERIFY(store.remove("a"));
    QCOMPARE(rowIds(store), QStringList{"b"});
}

void TestRideStore::filesAreOwnerOnly_data()
{
    // leftWide prepares a folder at 0755 and a ride file at 0644, as left from before.
    QTest::addColumn<bool>("leftWide"); // folder and ride file from before, 0755 and 0644
    QTest::newRow("new folder and files") << false;
    QTest::newRow("folder and file left wide") << true;
}

// What the ride files hold tells where the user rides: the user's alone.
void TestRideStore::filesAreOwnerOnly()
{
    QFETCH(bool, leftWide);
    const FileMode::UsualUmask umask;
    if (leftWide) {
        writeRideFile("old.json", rideMap("old", "2024-05-01T10:00:00"));
        QVERIFY(FileMode::set(ridesDir(), 0755));
        // Checks that the old file really starts readable by everyone.
        QCOMPARE(FileMode::of(ridesDir() + "/old.json"), 0644);
    }
    RideStore store;
    // Building the store tightens the folder to owner-only.
    QCOMPARE(FileMode::of(ridesDir()), 0700);

    const QString id = store.saveTrack(sampleTrack(utc(2024, 6, 1, 10, 0, 0), 5), "Runde", "", "");
    QVERIFY(!id.isNull());
    // A recorded ride's ride file and track are both owner-only.
    QCOMPARE(FileMode::of(store.jsonPath(id)), 0600);
    QCOMPARE(FileMode::of(store.gpxPath(id)), 0600);
    const QString manual = store.addManual(utc(2024, 6, 2, 10, 0, 0), 3.0, "", "", "");
    QCOMPARE(FileMode::of(store.jsonPath(manual)), 0600);
    if (leftWide) {
        store.markUploaded("old", 5);
        // Rewriting the old ride's file tightens it to 0600 as well.
        QCOMPARE(FileMode::of(ridesDir() + "/old.json"), 0600);
    }
}

// Runs the tests under a QCoreApplication and pairs kSaveLoopArg with saveLoop, the child mode
// killedWhileSaving starts.
VANTEL_TEST_MAIN_WITH(QCoreApplication, TestRideStore, VANTEL_CHILD_MODE(kSaveLoopArg, TestRideStore::saveLoop))

#include "tst_ridestore.moc"
