/*
 * Tests the Ride record as the JSON files see it: its defaults, the file id made from its start,
 * the keys and value types of toMap, how a start is written and read, and how absent, mistyped or
 * impossible values read back. Most slots pass a Ride through toMap, Json::serialize, Json::parse
 * and Ride::fromMap and compare the fields on the far side. Each slot ending in _data fills the
 * rows that QFETCH reads in the slot of the same name. fullRide sets every field away from its
 * default, so a round trip shows that each field survives.
 */
#include "json.h"
#include "ride.h"
#include "testmain.h"

#include <QtTest>

#include <limits>

// Runs in central European time (TZ set by the build), so local times have a
// zone offset and a daylight-saving gap.
class TestRide : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void fileId_data();
    void fileId();
    void mapKeysAndTypes();
    void startText_data();
    void startText();
    void readStart_data();
    void readStart();
    void missingKeysGiveDefaults();
    void textsReadAsWritten_data();
    void textsReadAsWritten();
    void roundTripThroughJson();
    void valuesNoRideHas_data();
    void valuesNoRideHas();
    void plainIds_data();
    void plainIds();
};

namespace {
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The id matches rideFileId of the start set below, as a saved ride's would.
Ride fullRide()
{
    Ride ride;
    ride.id = QStringLiteral("2024-06-03T070509");
    ride.start = utc(2024, 6, 3, 7, 5, 9);
    ride.distance = 12345.678901234;
    ride.ascent = 78.9;
    ride.movingSeconds = 1800;
    ride.totalSeconds = 2400;
    ride.title = QStringLiteral("Morgenrunde \"zur Arbeit\" ü");
    ride.note = QStringLiteral("Gegenwind\nund Regen");
    ride.bike = QStringLiteral("Renner");
    ride.uploaded = true;
    // This value is 2^53 + 1, which a double cannot hold exactly, so the exact compares below show
    // that remoteId travels as a 64-bit integer.
    ride.remoteId = Q_INT64_C(9007199254740993);
    ride.manual = true;
    ride.trackState = 2;
    return ride;
}
}

void TestRide::defaults()
{
    // Texts must be null, not just empty; textsReadAsWritten relies on this to tell an unset title
    // from an empty one.
    const Ride ride;
    QVERIFY(ride.id.isNull());
    QVERIFY(!ride.start.isValid());
    QCOMPARE(ride.distance, 0.0);
    QCOMPARE(ride.ascent, 0.0);
    QCOMPARE(ride.movingSeconds, 0);
    QCOMPARE(ride.totalSeconds, 0);
    QVERIFY(ride.title.isNull());
    QVERIFY(ride.note.isNull());
    QVERIFY(ride.bike.isNull());
    QCOMPARE(ride.uploaded, false);
    QCOMPARE(ride.remoteId, Q_INT64_C(0));
    QCOMPARE(ride.manual, false);
    QCOMPARE(ride.trackState, 0);
}

void TestRide::fileId_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("id");

    // The id is formed in UTC: 09:05:09 at +7200 seconds is 07:05:09 UTC, which gives
    // "2024-06-03T070509".
    QTest::newRow("two hours ahead") << QDateTime(QDate(2024, 6, 3), QTime(9, 5, 9), Qt::OffsetFromUTC, 7200)
                                     << "2024-06-03T070509";
    QTest::newRow("same instant in UTC") << utc(2024, 6, 3, 7, 5, 9) << "2024-06-03T070509";
    QTest::newRow("same instant in local summer time")
        << QDateTime(QDate(2024, 6, 3), QTime(9, 5, 9), Qt::LocalTime) << "2024-06-03T070509";
    // 00:30 local in central European winter time (+1 h) is 23:30 UTC on the day before, so the
    // date in the id moves back a day.
    QTest::newRow("local time before midnight UTC")
        << QDateTime(QDate(2024, 1, 1), QTime(0, 30, 0), Qt::LocalTime) << "2023-12-31T233000";
    QTest::newRow("milliseconds dropped") << utc(2024, 12, 31, 23, 59, 59, 999) << "2024-12-31T235959";
    QTest::newRow("single digits padded") << utc(987, 1, 2, 3, 4, 5) << "0987-01-02T030405";
}

void TestRide::fileId()
{
    QFETCH(QDateTime, start);
    QFETCH(QString, id);
    QCOMPARE(rideFileId(start), id);
    // Years below 1000 are zero-padded, so every id keeps 17 characters.
    QCOMPARE(rideFileId(start).size(), 17);
}

void TestRide::mapKeysAndTypes()
{
    const QVariantMap map = fullRide().toMap();
    // QVariantMap keeps its keys sorted, so this compare checks the exact set of keys and rules
    // out any extra one.
    QCOMPARE(map.keys(), (QStringList{"ascent", "bike", "distance", "id", "manual", "movingSeconds", "note",
                                      "remoteId", "start", "title", "totalSeconds", "trackState", "uploaded"}));
    const QHash<QString, int> types = {
        {"ascent", QMetaType::Double}, {"bike", QMetaType::QString}, {"distance", QMetaType::Double},
        {"id", QMetaType::QString}, {"manual", QMetaType::Bool}, {"movingSeconds", QMetaType::Int},
        {"note", QMetaType::QString}, {"remoteId", QMetaType::LongLong}, {"start", QMetaType::QString},
        {"title", QMetaType::QString}, {"totalSeconds", QMetaType::Int}, {"trackState", QMetaType::Int},
        {"uploaded", QMetaType::Bool},
    };
    // A key missing from the table gives 0 from types.value, which matches no real type, so an
    // unexpected key fails and is named in the message.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        QVERIFY2(it.value().userType() == types.value(it.key()), qPrintable(it.key()));
    QCOMPARE(map.value("remoteId").toLongLong(), Q_INT64_C(9007199254740993));
}

void TestRide::startText_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("text");

    // The start is written as UTC with no zone suffix and no fraction, whatever zone the QDateTime
    // carries.
    QTest::newRow("UTC, no Z") << utc(2024, 6, 3, 7, 5, 9) << "2024-06-03T07:05:09";
    QTest::newRow("offset converted")
        << QDateTime(QDate(2024, 6, 3), QTime(9, 5, 9), Qt::OffsetFromUTC, 7200) << "2024-06-03T07:05:09";
    QTest::newRow("local converted") << QDateTime(QDate(2024, 6, 3), QTime(9, 5, 9), Qt::LocalTime)
                                     << "2024-06-03T07:05:09";
    QTest::newRow("fraction dropped") << utc(2024, 6, 3, 7, 5, 9, 750) << "2024-06-03T07:05:09";
    QTest::newRow("invalid") << QDateTime() << QString();
}

void TestRide::startText()
{
    QFETCH(QDateTime, start);
    QFETCH(QString, text);
    Ride ride;
    ride.start = start;
    const QVariant value = ride.toMap().value("start");
    QCOMPARE(value.userType(), int(QMetaType::QString));
    QCOMPARE(value.toString(), text);
    // A null and an empty QString compare equal, so this line checks separately that an invalid
    // start gives a null text.
    QCOMPARE(value.toString().isNull(), text.isNull());
    // An invalid start goes to the file as null.
    QCOMPARE(Json::serialize(ride.toMap()).contains("\"start\":null"), text.isNull());
}

void TestRide::readStart_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QDateTime>("start");

    const QDateTime written = utc(2024, 6, 3, 7, 5, 9);
    QTest::newRow("plain") << QVariant("2024-06-03T07:05:09") << written;
    QTest::newRow("trailing Z") << QVariant("2024-06-03T07:05:09Z") << written;
    // Any zone suffix is dropped and the clock time is kept as UTC, so "+02:00" still reads back
    // as 07:05:09 UTC.
    QTest::newRow("offset is relabelled, not converted") << QVariant("2024-06-03T07:05:09+02:00") << written;
    QTest::newRow("fraction kept") << QVariant("2024-06-03T07:05:09.250") << utc(2024, 6, 3, 7, 5, 9, 250);
    // 02:30 on that day does not exist in local time here; as UTC it does.
    QTest::newRow("local daylight-saving gap") << QVariant("2024-03-31T02:30:00") << utc(2024, 3, 31, 2, 30, 0);
    // No start key at all; readStart leaves the map empty for this row.
    QTest::newRow("missing") << QVariant() << QDateTime();
    QTest::newRow("not a date") << QVariant("yesterday") << QDateTime();
    QTest::newRow("empty") << QVariant("") << QDateTime();
    QTest::newRow("impossible day") << QVariant("2024-02-30T10:00:00") << QDateTime();
}

void TestRide::readStart()
{
    QFETCH(QVariant, value);
    QFETCH(QDateTime, start);
    QVariantMap map;
    // The key is inserted only for a valid value, so the "missing" row tests an absent key rather
    // than a null entry.
    if (value.isValid())
        map.insert("start", value);
    const Ride ride = Ride::fromMap(map);
    QCOMPARE(ride.start.isValid(), start.isValid());
    if (start.isValid()) {
        // Every valid start read back must be marked as UTC; comparing the instant alone would
        // also accept a local time.
        QCOMPARE(ride.start.timeSpec(), Qt::UTC);
        QCOMPARE(ride.start, start);
    }
}

void TestRide::missingKeysGiveDefaults()
{
    // The null start, the keys left out and the unknown "extra" array all show fromMap's
    // fallbacks; the extra key is ignored.
    const QVariant parsed = Json::parse(
        "{\"id\":\"2024-06-03T070509\",\"start\":null,\"distance\":5000,\"ascent\":12.5,"
        "\"movingSeconds\":60,\"totalSeconds\":90,\"title\":\"T\",\"uploaded\":true,\"extra\":[1,2]}");
    const Ride ride = Ride::fromMap(parsed.toMap());
    QCOMPARE(ride.id, QStringLiteral("2024-06-03T070509"));
    QVERIFY(!ride.start.isValid());
    QCOMPARE(ride.distance, 5000.0);
    QCOMPARE(ride.ascent, 12.5);
    QCOMPARE(ride.movingSeconds, 60);
    QCOMPARE(ride.totalSeconds, 90);
    QCOMPARE(ride.title, QStringLiteral("T"));
    QVERIFY(ride.note.isNull());
    QVERIFY(ride.bike.isNull());
    QCOMPARE(ride.uploaded, true);
    QCOMPARE(ride.manual, false);
    QCOMPARE(ride.trackState, 0);
    QCOMPARE(ride.remoteId, Q_INT64_C(0));
    // Written again, the invalid start is null, not an empty text.
    QVERIFY(Json::serialize(ride.toMap()).contains("\"start\":null"));
}

void TestRide::textsReadAsWritten_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<bool>("readsNull");

    // A title never set is written as JSON null and reads back null.
    QTest::newRow("never set") << QString() << QByteArray("\"title\":null") << true;
    // The codec reads an empty JSON string as a null text.
    QTest::newRow("empty") << QString("") << QByteArray("\"title\":\"\"") << true;
    QTest::newRow("text") << QString("Zur Arbeit") << QByteArray("\"title\":\"Zur Arbeit\"") << false;
}

void TestRide::textsReadAsWritten()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, written);
    QFETCH(bool, readsNull);
    Ride ride;
    ride.id = QStringLiteral("x");
    ride.title = title;
    const QByteArray text = Json::serialize(ride.toMap());
    QVERIFY2(text.contains(written), text.constData());
    const Ride back = Ride::fromMap(Json::parse(text).toMap());
    QCOMPARE(back.title.isNull(), readsNull);
    // Only a non-empty title is compared as text, since the empty one comes back null.
    if (!readsNull)
        QCOMPARE(back.title, title);
}

void TestRide::roundTripThroughJson()
{
    Ride ride = fullRide();
    // Start texts carry no fraction, so these 480 ms are lost and the start is expected back at
    // whole seconds.
    ride.start = ride.start.addMSecs(480); // gone after the round trip
    const Ride back = Ride::fromMap(Json::parse(Json::serialize(ride.toMap())).toMap());
    QCOMPARE(back.id, ride.id);
    QCOMPARE(back.start, utc(2024, 6, 3, 7, 5, 9));
    // Nine decimal places compared exactly show that the distance is written with full double
    // precision.
    QCOMPARE(back.distance, 12345.678901234);
    QCOMPARE(back.ascent, ride.ascent);
    QCOMPARE(back.movingSeconds, ride.movingSeconds);
    QCOMPARE(back.totalSeconds, ride.totalSeconds);
    QCOMPARE(back.title, ride.title);
    QCOMPARE(back.note, ride.note);
    QCOMPARE(back.bike, ride.bike);
    QCOMPARE(back.uploaded, ride.uploaded);
    QCOMPARE(back.remoteId, ride.remoteId);
    QCOMPARE(back.manual, ride.manual);
    QCOMPARE(back.trackState, ride.trackState);
}

void TestRide::valuesNoRideHas_data()
{
    QTest::addColumn<QByteArray>("json");  // one member of a ride file
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");   // in the record, as its map gives it

    QTest::newRow("distance 1.5e308") << QByteArray("\"distance\":1.5e308") << "distance" << QVariant(0.0);
    // The distance bound is 1e8 and inclusive: 100000000 reads as 1e8, while 100000000.5 reads as
    // if absent, giving 0.
    QTest::newRow("distance above the bound") << QByteArray("\"distance\":100000000.5") << "distance" << QVariant(0.0);
    QTest::newRow("distance at the bound") << QByteArray("\"distance\":100000000") << "distance" << QVariant(1e8);
    QTest::newRow("negative distance") << QByteArray("\"distance\":-5") << "distance" << QVariant(0.0);
    // A numeric text is accepted as a number, but text giving infinity is not.
    QTest::newRow("distance as text") << QByteArray("\"distance\":\"12.5\"") << "distance" << QVariant(12.5);
    QTest::newRow("infinite distance as text") << QByteArray("\"distance\":\"inf\"") << "distance" << QVariant(0.0);
    QTest::newRow("ascent 1.5e308") << QByteArray("\"ascent\":1.5e308") << "ascent" << QVariant(0.0);
    QTest::newRow("negative ascent") << QByteArray("\"ascent\":-1") << "ascent" << QVariant(0.0);
    // 3000000000 is above the largest int (2147483647), so it reads as 0 rather than wrapping to a
    // negative count.
    QTest::newRow("moving seconds 3000000000")
        << QByteArray("\"movingSeconds\":3000000000") << "movingSeconds" << QVariant(0);
    QTest::newRow("moving seconds 1e10") << QByteArray("\"movingSeconds\":1e10") << "movingSeconds" << QVariant(0);
    QTest::newRow("negative moving seconds") << QByteArray("\"movingSeconds\":-60") << "movingSeconds" << QVariant(0);
    QTest::newRow("largest moving seconds")
        << QByteArray("\"movingSeconds\":2147483647") << "movingSeconds" << QVariant(2147483647);
    // A double with no fraction is accepted for an int field and comes back as int 1800.
    QTest::newRow("moving seconds as a double") << QByteArray("\"movingSeconds\":1800.0") << "movingSeconds"
                                                << QVariant(1800);
    QTest::newRow("total seconds 3000000000")
        << QByteArray("\"totalSeconds\":3000000000") << "totalSeconds" << QVariant(0);
    QTest::newRow("remote id 1e30") << QByteArray("\"remoteId\":1e30") << "remoteId" << QVariant(qlonglong(0));
    QTest::newRow("remote id -1e30") << QByteArray("\"remoteId\":-1e30") << "remoteId" << QVariant(qlonglong(0));
    // 2^63 is one above the largest qlonglong, which the next row accepts.
    QTest::newRow("remote id 2^63") << QByteArray("\"remoteId\":9223372036854775808") << "remoteId"
                                    << QVariant(qlonglong(0));
    QTest::newRow("largest remote id") << QByteArray("\"remoteId\":9223372036854775807") << "remoteId"
                                       << QVariant(std::numeric_limits<qlonglong>::max());
    // 4294967298 is 2^32 + 2; wrapped to an int it would read as 2, so 0 shows it was refused.
    QTest::newRow("track state beyond an int")
        << QByteArray("\"trackState\":4294967298") << "trackState" << QVariant(0);
    // trackState has no range of its own beyond int, so -7 is kept as it is.
    QTest::newRow("other track state unchanged") << QByteArray("\"trackState\":-7") << "trackState" << QVariant(-7);
}

// A value no ride can have reads as if its key were missing, never wrapped.
void TestRide::valuesNoRideHas()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, key);
    QFETCH(QVariant, value);

    // Each row adds one member to a minimal ride object, so only the key under test departs from
    // its default.
    const QVariant parsed = Json::parse("{\"id\":\"x\"," + json + "}");
    QCOMPARE(parsed.type(), QVariant::Map);
    const QVariant read = Ride::fromMap(parsed.toMap()).toMap().value(key);
    // The type is compared too, so a value of the right number but the wrong type (an int
    // distance, say) fails.
    QCOMPARE(read.userType(), value.userType());
    QCOMPARE(read, value);
}

void TestRide::plainIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("plain");

    QTest::newRow("ride id") << "2024-06-03T070509" << true;
    QTest::newRow("other name") << "my ride" << true;
    // Dots inside a name are allowed; only "." and ".." on their own, an empty or null id, and ids
    // holding '/' or '\' are refused.
    QTest::newRow("dots inside") << "a..b" << true;
    QTest::newRow("null") << QString() << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("parent path") << "../settings" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("backslash") << "..\\x" << false;
}

void TestRide::plainIds()
{
    QFETCH(QString, id);
    QFETCH(bool, plain);
    QCOMPARE(isPlainRideId(id), plain);
}

VANTEL_TEST_CORE_MAIN(TestRide)

#include "tst_ride.moc"
