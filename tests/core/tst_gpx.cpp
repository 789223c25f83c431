/*
 * Tests Track's GPX writing and reading. The tests cover the exact text toGpx produces, what
 * loadGpx keeps from well-formed, odd and broken documents, how times are parsed into UTC, and
 * that the statistics stay bounded on damaged input. Helpers in the anonymous namespace build
 * points and small GPX documents, so each case states only its trkpt elements. Data-driven slots
 * pair a _data function that adds rows with a body that fetches them. Two tests run gpsbabel as an
 * outside reader and writer and fail when it is not on the search path. initTestCase sets a
 * daylight-saving zone before any test runs, and cleanup resets the default locale after each
 * test.
 */
#include "track.h"
#include "testmain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QtTest>

#include <cmath>
#include <ctime>
#include <limits>

namespace {
// Base time for timed points, in UTC, so that adding seconds or days to it never crosses a local
// clock change.
const QDateTime kStart(QDate(2024, 5, 1), QTime(7, 30, 0), Qt::UTC);

// Fills every field the tests use. An accuracy or speed of -1 and an altitude of
// TrackPoint::kNoAltitude are what these tests treat as absent, and an invalid QDateTime means no
// time.
TrackPoint makePoint(double lat, double lon, double alt, double acc, double speed, const QDateTime &time)
{
    TrackPoint p;
    p.latitude = lat;
    p.longitude = lon;
    p.altitude = alt;
    p.accuracy = acc;
    p.speed = speed;
    p.time = time;
    return p;
}

// Wraps points in one gpx/trk/trkseg. The outside text goes between the gpx start tag and trk,
// where the cases put metadata or wpt elements whose names loadGpx may read.
QByteArray document(const QByteArray &points, const QByteArray &outside = QByteArray())
{
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
        + outside + "<trk><trkseg>" + points + "</trkseg></trk></gpx>\n";
}

// One point in the common form: lat, lon, optional ele and time.
QByteArray trkpt(const char *lat, const char *lon, const char *inner = "")
{
    return QByteArray("<trkpt lat=\"") + lat + "\" lon=\"" + lon + "\">" + inner + "</trkpt>";
}

// Gives the value that a fixed-decimal writer followed by a parser yields, so loaded values can be
// compared exactly. For example, rounded(48.00037037, 7) is 48.0003704.
double rounded(double value, int decimals)
{
    return QString::number(value, 'f', decimals).toDouble();
}

QString gpsbabel()
{
    // Empty when the tool is not on the search path; the gpsbabel tests then fail with a message
    // rather than skip.
    return QStandardPaths::findExecutable(QStringLiteral("gpsbabel"));
}

// Runs the GPS tool on a file and returns what it wrote to its standard output.
QByteArray runGpsbabel(const QStringList &arguments, QString *error)
{
    QProcess tool;
    // Its text formats give local times; ours are UTC. It writes times in
    // the locale's digits, which no reader here takes.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    tool.setProcessEnvironment(env);
    // If the path is empty or the start fails, waitForFinished returns false and the failure
    // branch below runs.
    tool.start(gpsbabel(), arguments);
    // A run longer than 30 s, a crash or a non-zero exit code all count as failure. In that case
    // stderr goes to *error and an empty array is returned, which every caller checks with
    // isEmpty.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        *error = QString::fromLocal8Bit(tool.readAllStandardError());
        return QByteArray();
    }
    // Only stdout is returned, since every call passes -F - to have the converted output written
    // there.
    return tool.readAllStandardOutput();
}
}

// Each private slot is a test. A slot ending in _data adds rows, and the slot of the same name
// without that suffix runs once per row.
class TestGpx : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void writesDocument();
    void writesEmptyTrack();
    void roundTrip();
    void read_data();
    void read();
    void times_data();
    void times();
    void localClockGapStillReads();
    void damagedTrackStatistics_data();
    void damagedTrackStatistics();
    void nameXmlCannotCarry_data();
    void nameXmlCannotCarry();
    void gpsbabelReadsOurFile();
    void readsGpsbabelFile_data();
    void readsGpsbabelFile();
};

void TestGpx::initTestCase()
{
    // A zone with daylight saving, so that every time that is not kept in
    // UTC from end to end shows.
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library take up the TZ value just set in this process before any test
    // reads the local clock.
    tzset();
}

void TestGpx::cleanup()
{
    // writesDocument changes the default locale; resetting it after every test keeps a comma
    // decimal separator from leaking into later tests.
    QLocale::setDefault(QLocale::c());
}

void TestGpx::writesDocument()
{
    // Numbers must not follow the user's locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    // Three points cover three output shapes: every field present; nothing beyond position,
    // written as a self-closing trkpt; and values outside normal ranges, written as given.
    Track track;
    // 09:30:05.900 at +2 h is 07:30:05.900 UTC. The expected text shows it converted to Z with the
    // 900 ms dropped, and 123.46 written as 123.5.
    QVERIFY(track.addPoint(makePoint(10.5, -0.25, 123.46, 4.25, 5.0,
                                     QDateTime(QDate(2024, 5, 1), QTime(9, 30, 5, 900), Qt::OffsetFromUTC, 7200))));
    QVERIFY(track.addPoint(makePoint(10.5, -0.25, TrackPoint::kNoAltitude, -1, -1, QDateTime())));
    // A longitude of 1234.5 and an altitude of -999.9 appear unchanged in the output, so the
    // writer neither range-checks positions nor treats -999.9 as missing altitude.
    QVERIFY(track.addPoint(makePoint(10.50001, 1234.5, -999.9, -1, 0.125, QDateTime())));

    // Numbers use a dot and fixed digits: 7 for positions, 1 for altitude and accuracy, 2 for
    // speed. The name line shows that <, &, > and the double quote are escaped.
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"harbour-vantel\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        "    <trk>\n"
        "        <name>Tour &lt;&amp;&gt; &quot;Süd&quot;</name>\n"
        "        <trkseg>\n"
        "            <trkpt lat=\"10.5000000\" lon=\"-0.2500000\">\n"
        "                <ele>123.5</ele>\n"
        "                <time>2024-05-01T07:30:05Z</time>\n"
        "                <extensions>\n"
        "                    <accuracy>4.3</accuracy>\n"
        "                    <speed>5.00</speed>\n"
        "                </extensions>\n"
        "            </trkpt>\n"
        "            <trkpt lat=\"10.5000000\" lon=\"-0.2500000\"/>\n"
        "            <trkpt lat=\"10.5000100\" lon=\"1234.5000000\">\n"
        "                <ele>-999.9</ele>\n"
        "                <extensions>\n"
        "                    <speed>0.13</speed>\n"
        "                </extensions>\n"
        "            </trkpt>\n"
        "        </trkseg>\n"
        "    </trk>\n"
        "</gpx>\n";
    const QByteArray actual = track.toGpx(QStringLiteral("Tour <&> \"Süd\""));
    // Compared as QStrings so that a mismatch prints readable text.
    QCOMPARE(QString::fromUtf8(actual), QString::fromUtf8(expected));
}

void TestGpx::writesEmptyTrack()
{
    // An empty track still gets its name and an empty, self-closing trkseg.
    const QByteArray gpx = Track().toGpx(QStringLiteral("2024-05-01T073000"));
    QCOMPARE(gpx, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<gpx version=\"1.1\" creator=\"harbour-vantel\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                             "    <trk>\n"
                             "        <name>2024-05-01T073000</name>\n"
                             "        <trkseg/>\n"
                             "    </trk>\n"
                             "</gpx>\n"));
    Track loaded;
    // The target holds a point before loading, so the empty result shows that loadGpx replaces
    // existing points rather than appending to them.
    QVERIFY(loaded.addPoint(TrackPoint()));
    QString name;
    QVERIFY(loaded.loadGpx(gpx, &name));
    QVERIFY(loaded.points().isEmpty());
    QCOMPARE(name, QStringLiteral("2024-05-01T073000"));
}

void TestGpx::roundTrip()
{
    Track track;
    // Twenty points with gaps on different cycles: altitude is missing at i = 0, 5, 10 and 15,
    // accuracy at multiples of 3, speed at multiples of 4, and time at i = 7. Each timed point
    // carries 900 ms to show that only whole seconds survive.
    for (int i = 0; i < 20; ++i) {
        const double alt = i % 5 == 0 ? TrackPoint::kNoAltitude : 500.0 + i * 1.26;
        const double acc = i % 3 == 0 ? -1.0 : 3.0 + i;
        const double speed = i % 4 == 0 ? -1.0 : 4.0 + i * 0.111;
        const QDateTime time = i == 7 ? QDateTime() : kStart.addMSecs(i * 2000 + 900);
        QVERIFY(track.addPoint(makePoint(48.0 + i * 0.0001234567, 11.0 - i * 0.00009876543, alt, acc, speed, time)));
    }
    Track loaded;
    // Starts as other text so that the comparison proves the name was overwritten from the file.
    QString name = QStringLiteral("unchanged");
    QVERIFY(loaded.loadGpx(track.toGpx(QStringLiteral("Ride")), &name));
    QCOMPARE(name, QStringLiteral("Ride"));
    QCOMPARE(loaded.points().size(), track.points().size());
    for (int i = 0; i < track.points().size(); ++i) {
        const TrackPoint &a = track.points().at(i);
        const TrackPoint &b = loaded.points().at(i);
        QCOMPARE(b.latitude, rounded(a.latitude, 7));
        QCOMPARE(b.longitude, rounded(a.longitude, 7));
        QCOMPARE(b.hasAltitude(), a.hasAltitude());
        if (a.hasAltitude())
            QCOMPARE(b.altitude, rounded(a.altitude, 1));
        // Absent accuracy and speed come back as -1; present ones come back with the writer's 1
        // and 2 decimals.
        QCOMPARE(b.accuracy, a.hasAccuracy() ? rounded(a.accuracy, 1) : -1.0);
        QCOMPARE(b.speed, a.hasSpeed() ? rounded(a.speed, 2) : -1.0);
        // Whole seconds, the fraction dropped.
        QCOMPARE(b.time, a.time.isValid() ? a.time.addMSecs(-900) : QDateTime());
        // A loaded time is UTC; a missing one is a default QDateTime, whose spec is LocalTime.
        QCOMPARE(b.time.timeSpec(), a.time.isValid() ? Qt::UTC : Qt::LocalTime);
    }
    // Rounding positions to 7 decimals moves each point by about a centimetre, so the distances
    // agree within half a metre. Moving time must match exactly even though the fractions were
    // dropped.
    QVERIFY(std::fabs(loaded.distance() - track.distance()) < 0.5);
    QCOMPARE(loaded.movingSeconds(), track.movingSeconds());
}

void TestGpx::read_data()
{
    QTest::addColumn<QByteArray>("gpx");
    // When withName is false, read() passes nullptr to loadGpx for the name.
    QTest::addColumn<bool>("withName");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("name");  // after loading; starts as "unchanged"
    // Fields of the first point: lat, lon, altitude, accuracy, speed, time.
    QTest::addColumn<QVariantList>("first");

    const QDateTime t5(QDate(2024, 5, 1), QTime(7, 30, 5), Qt::UTC);
    const QString unchanged = QStringLiteral("unchanged");
    // Marks a first point without altitude in the expected lists.
    const double A = TrackPoint::kNoAltitude;

    QTest::newRow("time without Z is UTC")
        << document(trkpt("48.5", "11.25", "<ele>520.25</ele><time>2024-05-01T07:30:05</time>"))
        << true << true << 1 << unchanged << QVariantList{48.5, 11.25, 520.25, -1.0, -1.0, t5};
    QTest::newRow("time with a fraction keeps it")
        << document(trkpt("48.5", "11.25", "<time>2024-05-01T07:30:05.900Z</time>")) << true << true << 1 << unchanged
        << QVariantList{48.5, 11.25, A, -1.0, -1.0, t5.addMSecs(900)};
    QTest::newRow("malformed time leaves none")
        << document(trkpt("48.5", "11.25", "<time>yesterday</time>")) << true << true << 1 << unchanged
        << QVariantList{48.5, 11.25, A, -1.0, -1.0, QDateTime()};
    // The second point's accuracy of 1e6 also loads, giving 2 points. read() then checks that
    // accuracyLimit is back to 50.
    QTest::newRow("80 m accuracy loads with the limit lifted")
        << document(trkpt("48.5", "11.25", "<extensions><accuracy>80</accuracy><speed>4.5</speed></extensions>")
                    + trkpt("48.5001", "11.25", "<extensions><accuracy>1e6</accuracy></extensions>"))
        << true << true << 2 << unchanged << QVariantList{48.5, 11.25, A, 80.0, 4.5, QDateTime()};
    QTest::newRow("accuracy and speed outside extensions")
        << document(trkpt("1", "2", "<speed>3.5</speed><accuracy>7</accuracy>")) << true << true << 1 << unchanged
        << QVariantList{1.0, 2.0, A, 7.0, 3.5, QDateTime()};
    // By the rule of 10 m per 0.0000899 degree used further down, the second point lies about 500
    // m north only 10 s later and is refused. The third, about 11 m from the first and 20 s after
    // it, stays.
    QTest::newRow("jump refused while loading")
        << document(trkpt("48.5", "11.25", "<time>2024-05-01T07:30:05Z</time>")
                    + trkpt("48.5044966", "11.25", "<time>2024-05-01T07:30:15Z</time>")
                    + trkpt("48.5001", "11.25", "<time>2024-05-01T07:30:25Z</time>"))
        << true << true << 2 << unchanged << QVariantList{48.5, 11.25, A, -1.0, -1.0, t5};
    // Replacing </trkseg> with an unfinished trkpt breaks the document after two complete points.
    // loadGpx returns false, yet both points remain.
    QTest::newRow("malformed XML keeps the points read so far")
        << QByteArray(document(trkpt("48.5", "11.25") + trkpt("48.6", "11.25")).replace("</trkseg>", "<trkpt lat=")) << true
        << false << 2 << unchanged << QVariantList{48.5, 11.25, A, -1.0, -1.0, QDateTime()};
    // A child element inside ele is an error: the result is false and only the point before it is
    // kept.
    QTest::newRow("text element holding a child")
        << document(trkpt("48.5", "11.25") + trkpt("48.6", "11.25", "<ele>5<b/></ele>")) << true << false << 1 << unchanged
        << QVariantList{48.5, 11.25, A, -1.0, -1.0, QDateTime()};
    // The metadata name comes before any trkpt, so the error stops reading with no points and
    // leaves the name alone.
    QTest::newRow("name holding a child")
        << document(trkpt("48.5", "11.25"), "<metadata><name>a<b/></name></metadata>") << true << false << 0 << unchanged
        << QVariantList();
    QTest::newRow("name holding a child is not read without a name wanted")
        << document(trkpt("48.5", "11.25"), "<metadata><name>a<b/></name></metadata>") << false << true << 1 << unchanged
        << QVariantList{48.5, 11.25, A, -1.0, -1.0, QDateTime()};
    // The name inside a trkpt is ignored. Of the metadata and waypoint names, the later one is
    // taken, with &amp; decoded.
    QTest::newRow("last name outside track points wins")
        << document(trkpt("48.5", "11.25", "<name>point</name>"),
                    "<metadata><name>meta</name></metadata><wpt lat=\"1\" lon=\"2\"><name>Brücke &amp; Bach</name></wpt>")
        << true << true << 1 << QStringLiteral("Brücke & Bach") << QVariantList{48.5, 11.25, A, -1.0, -1.0, QDateTime()};
    QTest::newRow("no name leaves it unchanged")
        << document(trkpt("48.5", "11.25")) << true << true << 1 << unchanged
        << QVariantList{48.5, 11.25, A, -1.0, -1.0, QDateTime()};
    // Missing lat and lon read as 0, while the ele inside is still taken.
    QTest::newRow("point without lat and lon")
        << document("<trkpt><ele>12</ele></trkpt>") << true << true << 1 << unchanged
        << QVariantList{0.0, 0.0, 12.0, -1.0, -1.0, QDateTime()};
    // Unparseable text becomes 0 rather than absent: "high" gives altitude 0, not kNoAltitude, and
    // "fast" gives speed 0. "1,5" fails because only a dot counts as a decimal point.
    QTest::newRow("malformed numbers read as 0")
        << document(trkpt("north", "1,5", "<ele>high</ele><extensions><speed>fast</speed></extensions>")) << true << true
        << 1 << unchanged << QVariantList{0.0, 0.0, 0.0, -1.0, 0.0, QDateTime()};
    // nan, inf and 1e999 also become 0. An accuracy of -inf becomes 0, while the missing speed
    // stays -1.
    QTest::newRow("infinite and NaN numbers read as 0")
        << document(trkpt("nan", "inf", "<ele>1e999</ele><extensions><accuracy>-inf</accuracy></extensions>"))
        << true << true << 1 << unchanged << QVariantList{0.0, 0.0, 0.0, 0.0, -1.0, QDateTime()};
    QTest::newRow("local names: prefixes and namespaces do not matter")
        << QByteArray("<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/0\" xmlns:x=\"urn:x\"><g:trk><g:trkseg>"
                      "<g:trkpt lat=\"3\" lon=\"4\"><x:ele>9</x:ele><x:ext><x:speed>2</x:speed></x:ext></g:trkpt>"
                      "</g:trkseg></g:trk></g:gpx>")
        << true << true << 1 << unchanged << QVariantList{3.0, 4.0, 9.0, -1.0, 2.0, QDateTime()};
    // The upper-case TRKPT adds no point, and ELE sets no altitude on the lower-case trkpt.
    QTest::newRow("names are case-sensitive")
        << document("<TRKPT lat=\"3\" lon=\"4\"/><trkpt lat=\"5\" lon=\"6\"><ELE>9</ELE></trkpt>") << true << true << 1
        << unchanged << QVariantList{5.0, 6.0, A, -1.0, -1.0, QDateTime()};
    // A well-formed document with no GPX elements is accepted with no points; only the empty input
    // fails.
    QTest::newRow("any XML is read") << QByteArray("<html><body>hello</body></html>") << true << true << 0 << unchanged
                                     << QVariantList();
    QTest::newRow("empty input is no document") << QByteArray() << true << false << 0 << unchanged << QVariantList();
}

void TestGpx::read()
{
    QFETCH(QByteArray, gpx);
    QFETCH(bool, withName);
    QFETCH(bool, ok);
    QFETCH(int, count);
    QFETCH(QString, name);
    QFETCH(QVariantList, first);

    Track track;
    QString readName = QStringLiteral("unchanged");
    // readName starts as "unchanged", so rows expect that value when nothing is read or nullptr is
    // passed.
    QCOMPARE(track.loadGpx(gpx, withName ? &readName : nullptr), ok);
    QCOMPARE(track.points().size(), count);
    QCOMPARE(readName, name);
    // The accuracy filter limit must be 50 after every load, including the row that loads an 80 m
    // point.
    QCOMPARE(track.accuracyLimit(), 50.0);
    // Rows that load no points carry an empty list and stop here.
    if (first.isEmpty())
        return;
    const TrackPoint &p = track.points().constFirst();
    QCOMPARE(p.latitude, first.at(0).toDouble());
    QCOMPARE(p.longitude, first.at(1).toDouble());
    QCOMPARE(p.altitude, first.at(2).toDouble());
    QCOMPARE(p.accuracy, first.at(3).toDouble());
    QCOMPARE(p.speed, first.at(4).toDouble());
    QCOMPARE(p.time, first.at(5).toDateTime());
    // QDateTime equality compares instants, so the UTC spec is checked separately for valid times.
    if (p.time.isValid())
        QCOMPARE(p.time.timeSpec(), Qt::UTC);
}

void TestGpx::times_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QDateTime>("time");
    const QDate day(2024, 5, 1);
    QTest::newRow("with Z") << QByteArray("2024-05-01T07:30:05Z") << QDateTime(day, QTime(7, 30, 5), Qt::UTC);
    QTest::newRow("without Z") << QByteArray("2024-05-01T07:30:05") << QDateTime(day, QTime(7, 30, 5), Qt::UTC);
    QTest::newRow("fraction") << QByteArray("2024-05-01T07:30:05.9Z") << QDateTime(day, QTime(7, 30, 5, 900), Qt::UTC);
    QTest::newRow("minutes only") << QByteArray("2024-05-01T07:30Z") << QDateTime(day, QTime(7, 30), Qt::UTC);
    QTest::newRow("space for T") << QByteArray("2024-05-01 07:30:05Z") << QDateTime(day, QTime(7, 30, 5), Qt::UTC);
    // The +02:00 suffix does not shift the time: 07:30:05 stays 07:30:05 UTC.
    QTest::newRow("offset: the clock is taken as UTC")
        << QByteArray("2024-05-01T07:30:05+02:00") << QDateTime(day, QTime(7, 30, 5), Qt::UTC);
    QTest::newRow("one Z only is removed") << QByteArray("2024-05-01T07:30:05ZZ") << QDateTime(day, QTime(7, 30, 5), Qt::UTC);
    QTest::newRow("leap day") << QByteArray("2024-02-29T23:59:59Z") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC);
    // Impossible dates and times give an invalid time, while the point itself still loads, since
    // times() requires exactly one point.
    QTest::newRow("no such day") << QByteArray("2023-02-29T07:30:05Z") << QDateTime();
    QTest::newRow("no such month") << QByteArray("2024-13-01T07:30:05Z") << QDateTime();
    QTest::newRow("no such hour") << QByteArray("2024-05-01T25:30:05Z") << QDateTime();
    QTest::newRow("letters") << QByteArray("2024-05-01T07:3a:05Z") << QDateTime();
    QTest::newRow("lower-case z") << QByteArray("2024-05-01T07:30:05z") << QDateTime(day, QTime(7, 30, 5), Qt::UTC);
}

// The common form is read by a fast path; every other form by Qt's parser.
void TestGpx::times()
{
    QFETCH(QByteArray, text);
    QFETCH(QDateTime, time);
    Track track;
    // Only the time text varies between rows; the point is always at lat 1, lon 2.
    QVERIFY(track.loadGpx(document(trkpt("1", "2", "<time>" + text + "</time>")), nullptr));
    QCOMPARE(track.points().size(), 1);
    QCOMPARE(track.points().at(0).time, time);
    if (time.isValid())
        QCOMPARE(track.points().at(0).time.timeSpec(), Qt::UTC);
}

// 02:30 does not exist on the local clock of that night; as a UTC time it does.
void TestGpx::localClockGapStillReads()
{
    Track track;
    // The second time has no Z. Read as local time in the zone from initTestCase, it would fall in
    // the skipped hour; read as UTC, it is 40 s after the first.
    QVERIFY(track.loadGpx(document(trkpt("1", "2", "<time>2024-03-31T02:30:00Z</time>")
                                   + trkpt("1.001", "2", "<time>2024-03-31T02:30:40</time>")), nullptr));
    QCOMPARE(track.points().size(), 2);
    QCOMPARE(track.points().at(0).time, QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC));
    // Both the duration and the moving time must cover the full 40 s between the two points, 0.001
    // degree apart.
    QCOMPARE(track.duration(), 40);
    QCOMPARE(track.movingSeconds(), 40);
}

void TestGpx::damagedTrackStatistics_data()
{
    // Each row gives the expected point count and statistics. In the first row, altitudes swing
    // between -999 and 1.7e308 and the ascent must come out 0, while the three 10 m steps give
    // 29.99 m.
    QTest::addColumn<QByteArray>("gpx");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("distance");
    QTest::addColumn<double>("ascent");
    QTest::addColumn<int>("movingSeconds");
    QTest::addColumn<int>("duration");

    // Durations and moving times are int seconds; the rows expect them to stop at this value
    // rather than wrap.
    constexpr int kMaxInt = std::numeric_limits<int>::max();
    const auto timed = [](const char *lat, const char *lon, const QDateTime &time) {
        return trkpt(lat, lon, "<time>" + time.toString(Qt::ISODate).toLatin1() + "</time>");
    };

    // 0.0000899 deg of latitude is 10 m.
    QTest::newRow("altitudes of -999 and 1.7e308, 10 m apart")
        << document(trkpt("0", "0", "<ele>-999</ele>") + trkpt("0.0000899", "0", "<ele>1.7e308</ele>")
                    + trkpt("0.0001798", "0", "<ele>-999</ele>") + trkpt("0.0002697", "0", "<ele>1.7e308</ele>"))
        << 4 << 29.99 << 0.0 << 0 << 0;

    // Half the earth in 250 days is 0.93 m/s: moving. A hundred such
    // steps pass the largest int of seconds.
    QByteArray hops;
    // Points 0 to 100 alternate between longitude 0 and 180 on the equator, each 250 days
    // (21,600,000 s) after the last. The 100 steps make 2,160,000,000 s, above the 2,147,483,647
    // an int holds.
    for (int i = 0; i <= 100; ++i)
        hops += timed("0", i % 2 ? "180" : "0", kStart.addDays(250 * i));
    // Each step is half the earth, 20015086.796 m, so the distance is 100 such steps and both time
    // counts stop at kMaxInt.
    QTest::newRow("far hops 250 days apart")
        << document(hops) << 101 << 100 * 20015086.796 << 0.0 << kMaxInt << kMaxInt;

    // Two points at one place give no movement, but a hundred years, about 3.16e9 s, is more than
    // an int holds.
    QTest::newRow("a track spanning 100 years")
        << document(timed("48", "11", kStart) + timed("48", "11", kStart.addYears(100)))
        << 2 << 0.0 << 0.0 << 0 << kMaxInt;

    // Time runs backward from the first point to the last, with an untimed point between them. Two
    // points are expected to load, and both time counts stay 0 rather than going negative.
    QTest::newRow("an untimed point between two timed ones")
        << document(timed("48", "11", kStart.addSecs(10)) + trkpt("48", "11") + timed("48", "11", kStart))
        << 2 << 0.0 << 0.0 << 0 << 0;
}

// Whatever a damaged or edited file holds, the statistics stay finite and
// never negative.
void TestGpx::damagedTrackStatistics()
{
    QFETCH(QByteArray, gpx);
    QFETCH(int, count);
    QFETCH(double, distance);
    QFETCH(double, ascent);
    QFETCH(int, movingSeconds);
    QFETCH(int, duration);

    Track track;
    QVERIFY(track.loadGpx(gpx, nullptr));
    QCOMPARE(track.points().size(), count);
    // The tolerance grows with the distance: about 0.01 m for the short rows and 0.01 × 3.0 ≈ 0.03
    // m for the 2.0e9 m of far hops. On failure, the actual distance is printed.
    QVERIFY2(std::fabs(track.distance() - distance) < 0.01 * (1.0 + distance * 1e-9),
             qPrintable(QString::number(track.distance(), 'f', 3)));
    QCOMPARE(track.ascent(), ascent);
    QCOMPARE(track.movingSeconds(), movingSeconds);
    QCOMPARE(track.duration(), duration);
    // Only finiteness and sign are checked for averageSpeed, since the rows fix no value for it.
    QVERIFY(std::isfinite(track.averageSpeed()) && track.averageSpeed() >= 0.0);
}

void TestGpx::nameXmlCannotCarry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("readBack");

    // Characters XML 1.0 cannot hold are expected back as U+FFFD, one per offending code unit. A
    // valid surrogate pair, a tab and a line feed come back unchanged.
    const QString replaced(QChar::ReplacementCharacter);
    QTest::newRow("lone high surrogate U+D800")
        << QStringLiteral("Tour ") + QChar(0xD800) << QStringLiteral("Tour ") + replaced;
    QTest::newRow("lone low surrogate U+DC00")
        << QChar(0xDC00) + QStringLiteral("x") << replaced + QStringLiteral("x");
    QTest::newRow("surrogates in the wrong order")
        << QString() + QChar(0xDC00) + QChar(0xD800) << replaced + replaced;
    QTest::newRow("control character U+0001") << QStringLiteral("a\x01" "b") << QStringLiteral("a") + replaced + "b";
    QTest::newRow("NUL") << QString(QChar(0)) << replaced;
    QTest::newRow("U+FFFE and U+FFFF") << QString() + QChar(0xFFFE) + QChar(0xFFFF) << replaced + replaced;
    QTest::newRow("a pair outside the basic plane stays")
        << QString::fromUcs4(U"Berg \U0001F6B2") << QString::fromUcs4(U"Berg \U0001F6B2");
    QTest::newRow("tab and line feed stay") << QStringLiteral("a\tb\nc") << QStringLiteral("a\tb\nc");
}

// A title the user typed can never cost the ride its track.
void TestGpx::nameXmlCannotCarry()
{
    QFETCH(QString, name);
    QFETCH(QString, readBack);

    Track track;
    // Two points 0.001 degree apart give a non-zero distance to compare after loading.
    QVERIFY(track.addPoint(makePoint(48.0, 11.0, 500.0, 4.0, 5.0, kStart)));
    QVERIFY(track.addPoint(makePoint(48.001, 11.0, 510.0, 4.0, 5.0, kStart.addSecs(20))));
    const QByteArray gpx = track.toGpx(name);

    // Reading the whole output with a plain QXmlStreamReader shows whether the name made the
    // document ill-formed; its error text is printed if so.
    QXmlStreamReader xml(gpx);
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

    Track loaded;
    QString loadedName;
    QVERIFY(loaded.loadGpx(gpx, &loadedName));
    QCOMPARE(loaded.points().size(), 2);
    // The track must survive intact: same point count and same distance as before writing.
    QCOMPARE(loaded.distance(), track.distance());
    QCOMPARE(loadedName, readBack);
}

// The GPS tool reads what we write: the same points at the same places.
void TestGpx::gpsbabelReadsOurFile()
{
    QVERIFY2(!gpsbabel().isEmpty(), "gpsbabel is not installed (scripts/install-deps)");
    Track track;
    // Sixty points with altitude missing when i % 7 == 3, time missing when i % 11 == 5, and
    // accuracy and speed on alternating cycles. Times are whole seconds, so they must come back
    // exactly.
    for (int i = 0; i < 60; ++i) {
        const double alt = i % 7 == 3 ? TrackPoint::kNoAltitude : 480.0 + i * 0.37;
        const QDateTime time = i % 11 == 5 ? QDateTime() : kStart.addSecs(i);
        QVERIFY(track.addPoint(makePoint(-33.8688197 + i * 0.0000413, 151.2092955 + i * 0.0000291, alt,
                                         i % 2 ? 4.0 : -1.0, i % 3 ? 5.5 : -1.0, time)));
    }
    // QTemporaryDir removes the directory and the file when the test returns.
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours.gpx"));
    QFile file(ours);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(track.toGpx(QStringLiteral("Harbour Bridge & back")));
    file.close();

    QString error;
    // -t selects tracks, -i and -f give the input format and file, -o gives the output format, and
    // -F - sends the result to stdout for runGpsbabel to return.
    const QByteArray theirs = runGpsbabel({QStringLiteral("-t"), QStringLiteral("-i"), QStringLiteral("gpx"),
                                           QStringLiteral("-f"), ours, QStringLiteral("-o"),
                                           QStringLiteral("gpx,gpxver=1.1"), QStringLiteral("-F"), QStringLiteral("-")},
                                          &error);
    QVERIFY2(!theirs.isEmpty(), qPrintable(error));

    // Their document, read with a plain reader of its own.
    QXmlStreamReader xml(theirs);
    // Each entry holds lat, lon, altitude and time; an invalid QVariant marks an absent ele or
    // time.
    QList<QVariantList> points;
    QString trackName;
    // ele and time are given to the last trkpt seen. A name counts as the track name only before
    // the first trkpt, so names inside points cannot overwrite it.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("trkpt"))
            points << QVariantList{xml.attributes().value(QLatin1String("lat")).toDouble(),
                                   xml.attributes().value(QLatin1String("lon")).toDouble(), QVariant(), QVariant()};
        else if (xml.name() == QLatin1String("ele") && !points.isEmpty())
            points.last()[2] = xml.readElementText().toDouble();
        else if (xml.name() == QLatin1String("time") && !points.isEmpty())
            points.last()[3] = QDateTime::fromString(xml.readElementText(), Qt::ISODate);
        else if (xml.name() == QLatin1String("name") && points.isEmpty())
            trackName = xml.readElementText();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(trackName, QStringLiteral("Harbour Bridge & back"));
    QCOMPARE(points.size(), track.points().size());
    for (int i = 0; i < points.size(); ++i) {
        const TrackPoint &p = track.points().at(i);
        // 0.6e-7 is just above half a unit in the 7th decimal, the rounding the writer applies to
        // positions.
        QVERIFY(std::fabs(points.at(i).at(0).toDouble() - p.latitude) < 0.6e-7);
        QVERIFY(std::fabs(points.at(i).at(1).toDouble() - p.longitude) < 0.6e-7);
        QCOMPARE(points.at(i).at(2).isValid(), p.hasAltitude());
        // Altitude is written with one decimal, so up to 0.05 m of difference is allowed.
        if (p.hasAltitude())
            QVERIFY(std::fabs(points.at(i).at(2).toDouble() - p.altitude) < 0.051);
        // Untimed points must come back without a time, and timed ones must match to the second.
        QCOMPARE(points.at(i).at(3).toDateTime(), p.time);
    }
}

void TestGpx::readsGpsbabelFile_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("hasSpeed");
    // The rows expect speed from the GPX 1.0 output only, so the expected track gets speed only
    // when hasSpeed is set.
    QTest::newRow("GPX 1.1") << "gpx,gpxver=1.1" << false;
    QTest::newRow("GPX 1.0") << "gpx,gpxver=1.0" << true;
}

// A ride logged by a receiver, turned into GPX by the GPS tool, loads with
// the points the tool itself lists for it (less the filters' refusals).
void TestGpx::readsGpsbabelFile()
{
    QFETCH(QString, format);
    QFETCH(bool, hasSpeed);
    QVERIFY2(!gpsbabel().isEmpty(), "gpsbabel is not installed (scripts/install-deps)");
    // QFINDTESTDATA returns an empty string when the file cannot be found.
    const QString nmea = QFINDTESTDATA("data/ride.nmea");
    QVERIFY(!nmea.isEmpty());

    QString error;
    const QByteArray gpx = runGpsbabel({QStringLiteral("-t"), QStringLiteral("-i"), QStringLiteral("nmea"),
                                        QStringLiteral("-f"), nmea, QStringLiteral("-o"), format,
                                        QStringLiteral("-F"), QStringLiteral("-")}, &error);
    QVERIFY2(!gpx.isEmpty(), qPrintable(error));
    // The same NMEA converted to unicsv gives a plain listing of every fix, from which the
    // expected track is built.
    const QByteArray csv = runGpsbabel({QStringLiteral("-t"), QStringLiteral("-i"), QStringLiteral("nmea"),
                                        QStringLiteral("-f"), nmea, QStringLiteral("-o"), QStringLiteral("unicsv"),
                                        QStringLiteral("-F"), QStringLiteral("-")}, &error);
    QVERIFY2(!csv.isEmpty(), qPrintable(error));

    // The tool's own listing, through the same filters.
    const QList<QByteArray> lines = csv.trimmed().split('\n');
    // Columns are located by header name, so their order in the listing does not matter.
    const QList<QByteArray> header = lines.first().trimmed().split(',');
    const int lat = header.indexOf("Latitude"), lon = header.indexOf("Longitude"), alt = header.indexOf("Altitude"),
              speed = header.indexOf("Speed"), date = header.indexOf("Date"), time = header.indexOf("Time");
    QVERIFY(lat >= 0 && lon >= 0 && alt >= 0 && speed >= 0 && date >= 0 && time >= 0);
    Track expected;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines.at(i).trimmed().split(',');
        // The joined date and time parse as local time, so only their date and clock are kept,
        // re-tagged as UTC below.
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(f.at(date) + ' ' + f.at(time)),
                                                     QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        // addPoint's result is ignored because refusals are expected. Going through addPoint lets
        // the wild fix drop out of the expected track as well.
        expected.addPoint(makePoint(f.at(lat).toDouble(), f.at(lon).toDouble(), f.at(alt).toDouble(), -1,
                                    hasSpeed ? f.at(speed).toDouble() : -1.0,
                                    QDateTime(when.date(), when.time(), Qt::UTC)));
    }
    QCOMPARE(lines.size() - 1, 180);
    QCOMPARE(expected.points().size(), 179); // the one wild fix is refused

    Track track;
    QString name = QStringLiteral("unchanged");
    QVERIFY(track.loadGpx(gpx, &name));
    // The converted file carries no name that loadGpx takes, so name keeps its starting value.
    QCOMPARE(name, QStringLiteral("unchanged"));
    QCOMPARE(track.points().size(), expected.points().size());
    for (int i = 0; i < track.points().size(); ++i) {
        const TrackPoint &a = track.points().at(i);
        const TrackPoint &b = expected.points().at(i);
        // Positions are compared to 0.6e-6, a looser bound than for output written by Track
        // itself; the point index is printed on failure.
        QVERIFY2(std::fabs(a.latitude - b.latitude) < 0.6e-6 && std::fabs(a.longitude - b.longitude) < 0.6e-6,
                 qPrintable(QString::number(i)));
        QVERIFY(std::fabs(a.altitude - b.altitude) < 0.051);
        QVERIFY(std::fabs(a.speed - b.speed) < 0.0051);
        QCOMPARE(a.time, b.time);
        // Neither format gives accuracy, so every loaded point must have -1.
        QCOMPARE(a.accuracy, -1.0);
    }
    // Small position differences add up over 179 points, so the distance may differ by up to 1 m,
    // while moving time must match exactly.
    QVERIFY(std::fabs(track.distance() - expected.distance()) < 1.0);
    QCOMPARE(track.movingSeconds(), expected.movingSeconds());
}

VANTEL_TEST_CORE_MAIN(TestGpx)

#include "tst_gpx.moc"
