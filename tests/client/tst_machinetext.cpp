// The texts the system writes for machines (ride ids and files, GPX, the
// service's request bodies, the request log) under locales with digits of
// their own. Qt takes the system locale from the environment once, so each
// locale runs in a child process of this program, which writes its texts as
// JSON for the parent to check.
#include "api.h"
#include "apitestaccess.h"
#include "json.h"
#include "recordinghttp.h"
#include "ridestore.h"
#include "settings.h"
#include "testmain.h"
#include "track.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {
// The argument that turns a start of this program into the child that prints its texts, as wired
// into the main macro at the end.
constexpr char kChildArg[] = "--write-texts";

// Start of the recorded ride in UTC. With TZ=UTC in the child, the expected upload start 08:00:00
// follows directly from it.
const QDateTime kStart(QDate(2024, 5, 1), QTime(8, 0, 0), Qt::UTC);
// Id and file name stem of the recorded ride: its start date and time, with no colons in the time
// part.
const QString kRecordedId = QStringLiteral("2024-05-01T080000");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Given to the Api as its clock, so the date and time sent when a point of interest is marked
// found is 2024-05-02 10:11:12 in every locale.
QDateTime fixedNow()
{
    return QDateTime(QDate(2024, 5, 2), QTime(10, 11, 12));
}

// The body of the latest request to a path, parsed.
QVariantMap bodyOf(const RecordingHttp &http, const QString &path)
{
    // Walks back from the newest request, so that the last body sent to a path counts; no match
    // gives an empty map.
    for (int i = http.requests.size() - 1; i >= 0; --i) {
        if (http.requests.at(i).path == path)
            return Json::parse(http.requests.at(i).body).toMap();
    }
    return QVariantMap();
}

// Same search as bodyOf, for bodies that are JSON arrays such as the track points.
QVariantList listBodyOf(const RecordingHttp &http, const QString &path)
{
    for (int i = http.requests.size() - 1; i >= 0; --i) {
        if (http.requests.at(i).path == path)
            return Json::parse(http.requests.at(i).body).toList();
    }
    return QVariantList();
}

// What the child writes, by name; runs in the locale of its environment.
QVariantMap writeTexts()
{
    QVariantMap texts;
    // Lets the parent confirm the locale took effect: the row fails if this digit is the ASCII
    // '0'.
    texts.insert(QStringLiteral("zeroDigit"), QString(QLocale::system().zeroDigit()));

    // A recorded ride with its track, put in place before the store reads
    // its folder; the track is what the store writes for a recording.
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString ridesDir = dataDir + QStringLiteral("/rides");
    QDir().mkpath(ridesDir);
    Track track;
    TrackPoint point;
    point.latitude = 48.1;
    point.longitude = 11.5;
    point.time = kStart.addSecs(5);
    track.addPoint(point);
    // The same GPX bytes are reported for checking and stored as the recorded ride's track.
    const QByteArray gpx = track.toGpx(QStringLiteral("Ride"));
    texts.insert(QStringLiteral("gpx"), QString::fromUtf8(gpx));
    writeFile(ridesDir + QLatin1Char('/') + kRecordedId + QStringLiteral(".gpx"), gpx);
    // Metadata for kRecordedId: 3600 total seconds from 08:00:00, which the parent expects to see
    // as timeEnd 09:00:00.
    writeFile(ridesDir + QLatin1Char('/') + kRecordedId + QStringLiteral(".json"),
              R"({"id":"2024-05-01T080000","start":"2024-05-01T08:00:00","distance":1000,)"
              R"("movingSeconds":3000,"totalSeconds":3600})");

    RideStore store;
    // A manual ride two hours after kStart, that is 10:00:00 UTC, so the parent expects the id
    // 2024-05-01T100000 in ASCII digits.
    const QString manualId = store.addManual(kStart.addSecs(7200), 2.5, QString(), QString(), QString());
    texts.insert(QStringLiteral("rideId"), manualId);
    texts.insert(QStringLiteral("rideFile"),
                 QString::fromUtf8(readFile(ridesDir + QLatin1Char('/') + manualId + QStringLiteral(".json"))));

    Settings settings;
    auto *http = new RecordingHttp;
    Api api(http, &settings, &store);
    ApiTestAccess::storeToken(api, QStringLiteral("token"));
    ApiTestAccess::setClock(api, &fixedNow);

    // The upload goes on as the answers below are given, /bikes first and then /ride/save. After
    // that the ride body and the track points are read from the requests recorded along the way.
    api.uploadRide(kRecordedId);
    http->answerLatest(QStringLiteral("/bikes"), 200, R"({"success":true,"data":[{"id":7,"name":"Rad"}]})");
    http->answerLatest(QStringLiteral("/ride/save"), 200, R"({"success":true,"data":{"rideId":99}})");
    const QVariantMap ride = bodyOf(*http, QStringLiteral("/ride/save"));
    // Each field is copied under an "upload." prefix, so the parent can look it up by one flat
    // name.
    for (const char *key : {"date", "timeStart", "timeEnd"})
        texts.insert(QStringLiteral("upload.") + QLatin1String(key), ride.value(QLatin1String(key)));
    const QVariantList points = listBodyOf(*http, QStringLiteral("/ride/track/save"));
    texts.insert(QStringLiteral("track.timestamp"), points.value(0).toMap().value(QStringLiteral("timestamp")));

    // The saved day is the first entry of the "dates" list in the /journeylog/save body; the
    // parent expects 2024-05-03.
    api.addCyclingDay(3, QDate(2024, 5, 3));
    texts.insert(QStringLiteral("cyclingDay"),
                 bodyOf(*http, QStringLiteral("/journeylog/save")).value(QStringLiteral("dates")).toList().value(0));
    api.saveGoal(QStringLiteral("Goal"), QString(), 100.0, QDate(2024, 6, 1), QDate(2024, 8, 31), 0);
    const QVariantMap goal = bodyOf(*http, QStringLiteral("/goal/save"));
    texts.insert(QStringLiteral("goal.dateStart"), goal.value(QStringLiteral("dateStart")));
    texts.insert(QStringLiteral("goal.dateEnd"), goal.value(QStringLiteral("dateEnd")));
    api.markPoiFound(5);
    texts.insert(QStringLiteral("poi.datetime"),
                 bodyOf(*http, QStringLiteral("/pois/markasfound")).value(QStringLiteral("datetime")));
    // The grid for May 2024 begins with 2024-04-29, the Monday before Wednesday 1 May; its first
    // cell's date is what the parent checks.
    const QVariantList grid = api.monthGrid(2024, 5);
    texts.insert(QStringLiteral("monthGrid.first"), grid.value(0).toMap().value(QStringLiteral("date")));

    // The log holds a line for each request made above; the parent expects at least six, the first
    // being GET /bikes.
    texts.insert(QStringLiteral("log"), QString::fromUtf8(readFile(dataDir + QStringLiteral("/verlauf.log"))));
    return texts;
}
}

// Runs the child once per locale and checks that each machine text uses ASCII digits in its fixed
// format.
class TestMachineText : public QObject
{
    Q_OBJECT

private slots:
    void asciiInEveryLocale_data();
    void asciiInEveryLocale();
};

void TestMachineText::asciiInEveryLocale_data()
{
    QTest::addColumn<QString>("locale");
    // Each of these locales has digits of its own, which the zeroDigit check confirms per row.
    QTest::newRow("Persian") << "fa_IR.UTF-8";
    QTest::newRow("Arabic (Egypt)") << "ar_EG.UTF-8";
    QTest::newRow("Bengali") << "bn_BD.UTF-8";
    QTest::newRow("Marathi") << "mr_IN.UTF-8";
}

void TestMachineText::asciiInEveryLocale()
{
    QFETCH(QString, locale);
    // HOME and the XDG folders point into a fresh directory, so the child's settings, rides and
    // log start empty and the parent's own files stay untouched.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), locale);
    // With TZ=UTC, local time equals UTC, so the 08:00 start stays 08:00 in every expected value.
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    QProcess child;
    child.setProcessEnvironment(env);
    // The child's stderr goes straight to the test output; stdout carries only the JSON parsed
    // below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kChildArg)});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QVariantMap texts = Json::parse(child.readAllStandardOutput()).toMap();

    // Without digits of its own the locale would prove nothing.
    QVERIFY2(texts.value("zeroDigit").toString() != QLatin1String("0"), qPrintable(locale));

    QCOMPARE(texts.value("rideId").toString(), QStringLiteral("2024-05-01T100000"));
    QVERIFY2(texts.value("rideFile").toString().contains(QLatin1String(R"("start":"2024-05-01T10:00:00")")),
             qPrintable(texts.value("rideFile").toString()));
    QVERIFY2(texts.value("gpx").toString().contains(QLatin1String("<time>2024-05-01T08:00:05Z</time>")),
             qPrintable(texts.value("gpx").toString()));
    QCOMPARE(texts.value("upload.date").toString(), QStringLiteral("2024-05-01"));
    QCOMPARE(texts.value("upload.timeStart").toString(), QStringLiteral("2024-05-01 08:00:00"));
    QCOMPARE(texts.value("upload.timeEnd").toString(), QStringLiteral("2024-05-01 09:00:00"));
    QCOMPARE(texts.value("track.timestamp").toString(), QStringLiteral("2024-05-01 08:00:05"));
    QCOMPARE(texts.value("cyclingDay").toString(), QStringLiteral("2024-05-03"));
    QCOMPARE(texts.value("goal.dateStart").toString(), QStringLiteral("2024-06-01"));
    QCOMPARE(texts.value("goal.dateEnd").toString(), QStringLiteral("2024-08-31"));
    QCOMPARE(texts.value("poi.datetime").toString(), QStringLiteral("2024-05-02 10:11:12"));
    QCOMPARE(texts.value("monthGrid.first").toString(), QStringLiteral("2024-04-29"));

    // SkipEmptyParts drops the empty piece after the log's final line feed.
    const QStringList logLines = texts.value("log").toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(logLines.size() >= 6);
    // Uses [0-9] rather than \d, since \d in QRegularExpression also matches digits of other
    // scripts and would let a localised stamp pass.
    const QRegularExpression stamped(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "));
    for (const QString &line : logLines)
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    // The first request the child made was the upload's GET /bikes, so the log must begin with its
    // line.
    QVERIFY2(logLines.first().endsWith(QLatin1String(" -> GET /bikes")), qPrintable(logLines.first()));
}

namespace {
// Child entry point: prints the texts as JSON on stdout and returns 1 only when stdout cannot be
// opened.
int textsChild()
{
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    out.write(Json::serialize(writeTexts()));
    return 0;
}
}

VANTEL_TEST_MAIN_WITH(QCoreApplication, TestMachineText, VANTEL_CHILD_MODE(kChildArg, textsChild))

#include "tst_machinetext.moc"
