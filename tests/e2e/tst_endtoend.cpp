/*
 * Drives the app's Api, RideStore and Settings against the service script over real HTTPS, with
 * the helper program named by VANTEL_FETCH carrying each request. The tests check both what the
 * app concludes and what the script recorded. initTestCase starts one StandinService for the whole
 * run and publishes its address in VANTEL_TEST_SERVICE_URL, which serviceBaseUrl() reads. Before
 * each test, init wipes the data folder and the settings file and clears every control mode. Tests
 * note the request count before they act and read only later requests. When VANTEL_E2E_CHILD is
 * set, main runs resumeChild as the second process of the restart test.
 */
#include "api.h"
#include "apitestaccess.h"
#include "feeddevice.h"
#include "json.h"
#include "recorder.h"
#include "ridestore.h"
#include "settings.h"
#include "standinservice.h"
#include "testmain.h"
#include "track.h"
#include "utctext.h"

#include <QDir>
#include <QFile>
#include <QNmeaPositionInfoSource>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

// The app's client, the real helper and a stand-in for the service, all
// over real HTTPS on loopback: what one request and one recording really
// go through.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void recordingAndManualRideUpload();
    void sessionSurvivesRestart();
    void unauthorisedMidQueueSignsOut();
    void serviceFailuresReachTheRide_data();
    void serviceFailuresReachTheRide();
    void rideAnsweredAfterSignOut();
    void tokenStaysOffCommandLinesAndLog();
    void programSignsInFromItsScene();

private:
    static QString dataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    static QVariantMap rideFile(const QString &id);
    static QString recordRide(RideStore &rides);
    bool signIn(Api &api);

    // Points at a function-local static in initTestCase, so it stays valid until the program ends.
    StandinService *service = nullptr;
};

// The objects of one app run, in the entry function's order.
struct AppObjects
{
    Settings settings;
    RideStore rides;
    // Members are built in order, so api gets a settings object and a store that already exist; on
    // destruction api goes first.
    Api api{&settings, &rides};
};

QVariantMap TestEndToEnd::rideFile(const QString &id)
{
    // Returns an empty map when the ride has no record file, so the lookups below then read false
    // or 0.
    QFile file(dataDir() + QStringLiteral("/rides/") + id + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return QVariantMap();
    return Json::parse(file.readAll()).toMap();
}

// Replays a three-minute NMEA ride through the recorder and saves it.
QString TestEndToEnd::recordRide(RideStore &rides)
{
    // If the log cannot be read, the empty id tells the caller that the recording failed.
    QFile log(QStringLiteral(VANTEL_NMEA_RIDE));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    // FeedDevice carries the log bytes to the NMEA source, as a receiver's line would.
    FeedDevice line;
    line.open(QIODevice::ReadWrite);
    auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::RealTimeMode);
    source->setDevice(&line);
    Recorder recorder(source, nullptr);
    // An interval of 0 passes on every fix as soon as it arrives.
    source->setUpdateInterval(0);
    // The store takes the recording from this recorder while saving; the pointer is cleared again
    // before the recorder on the stack is destroyed.
    rides.recorder = &recorder;
    QSignalSpy fixes(source, &QGeoPositionInfoSource::positionUpdated);
    recorder.start();
    // Written only after start(), so the recorder is already running when the first fix arrives.
    line.write(log.readAll());
    // Replayed at once; the bound only allows for a busy machine.
    if (!QTest::qWaitFor([&] { return fixes.count() == 180; }, 20000))
        return QString();
    // Stopped before saveRecording, once all 180 position updates have been seen.
    recorder.stop();
    const QString id = rides.saveRecording(QStringLiteral("Morgenrunde"), QStringLiteral("Rennrad"), QString());
    rides.recorder = nullptr;
    return id;
}

bool TestEndToEnd::signIn(Api &api)
{
    // signIn returns false if the sign-in and the requests that follow it have not finished within
    // 20 seconds.
    api.login(QLatin1String(StandinService::kUser), QLatin1String(StandinService::kPassword));
    // Signed in, and the dashboard and bike list that follow have arrived.
    return QTest::qWaitFor([&] { return api.loggedIn() && !api.busy(); }, 20000);
}

void TestEndToEnd::initTestCase()
{
    // Every Api request runs through this helper program; it is set before any Api exists.
    qputenv("VANTEL_FETCH", QByteArray(VANTEL_FETCH_TEST_PROGRAM));
    // Static, so the service starts only once per run and outlives every test; its destructor
    // stops the script at program exit.
    static StandinService standin;
    QVERIFY2(standin.error().isEmpty(), qPrintable(standin.error()));
    service = &standin;
    // Read by serviceBaseUrl(), so every Api built later sends its requests to this service's
    // port.
    qputenv("VANTEL_TEST_SERVICE_URL", service->baseUrl().toUtf8());
}

void TestEndToEnd::init()
{
    // Every test starts as a first run of the app: no rides, no session.
    QDir(dataDir()).removeRecursively();
    // Removes the settings file along with any stored session, so no test starts signed in.
    QFile::remove(QSettings(QStringLiteral("harbour-vantel"), QStringLiteral("harbour-vantel")).fileName());
    // An empty map clears every failure mode an earlier test set.
    service->control(QVariantMap());
}

void TestEndToEnd::recordingAndManualRideUpload()
{
    AppObjects app;
    const QString recorded = recordRide(app.rides);
    QVERIFY(!recorded.isEmpty());
    // A manual ride, which has no track; the pending list then holds it and the recording.
    const QString manual = app.rides.addManual(QDateTime(QDate(2024, 5, 2), QTime(18, 0), Qt::UTC), 12.5,
                                               QStringLiteral("Feierabend"), QString(), QString());
    QVERIFY(!manual.isEmpty());
    const QList<Ride> pending = app.rides.pendingRides();
    QCOMPARE(pending.size(), 2);

    QSignalSpy rideUploaded(&app.api, &Api::rideUploaded);
    QSignalSpy trackUploaded(&app.api, &Api::trackUploaded);
    // Requests before this index belong to earlier tests; every lookup below starts here.
    const int before = service->requests().size();
    // Mixed case and blanks: refused once, then the lower-cased retry.
    app.api.login(QStringLiteral("  Erika@Example.org "), QLatin1String(StandinService::kPassword));
    // Wait for the bike list that follows sign-in too: uploading before it
    // arrives would send both rides at once, in no fixed order.
    QTRY_VERIFY_WITH_TIMEOUT(app.api.loggedIn() && !app.api.busy(), 20000);
    app.api.uploadPending();
    QTRY_COMPARE_WITH_TIMEOUT(rideUploaded.count(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(trackUploaded.count(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!app.api.busy(), 20000);

    // Sign-in with its one retry.
    const QVariantList logins = service->requests(QStringLiteral("POST"), QStringLiteral("/login"), before);
    // Two logins: first the user trimmed but still in mixed case, then the lower-cased form after
    // the service refused the first.
    QCOMPARE(logins.size(), 2);
    QCOMPARE(Json::parse(logins.at(0).toMap().value("body").toByteArray()).toMap().value("user").toString(),
             QStringLiteral("Erika@Example.org"));
    QCOMPARE(Json::parse(logins.at(1).toMap().value("body").toByteArray()).toMap().value("user").toString(),
             QStringLiteral("erika@example.org"));
    // The refused first attempt leaves no error behind.
    QCOMPARE(app.api.readLastError(), QString());

    // Both rides accepted, in the order the store lists them, on the bikes the service named.
    QVERIFY(!service->requests(QStringLiteral("GET"), QStringLiteral("/bikes"), before).isEmpty());
    const QVariantList saves = service->requests(QStringLiteral("POST"), QStringLiteral("/ride/save"), before);
    QCOMPARE(saves.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const Ride &ride = pending.at(i);
        const QVariantMap body = Json::parse(saves.at(i).toMap().value("body").toByteArray()).toMap();
        QCOMPARE(body.value("description").toString(), ride.title);
        // The service's bike list gives ids 7 and 8; the recording must go out on 8 and the manual
        // ride on 7.
        QCOMPARE(body.value("bikeId").toLongLong(), ride.id == recorded ? 8 : 7);
        QCOMPARE(rideUploaded.at(i).at(0).toString(), ride.id);
        QCOMPARE(rideUploaded.at(i).at(1).toBool(), true);
        QCOMPARE(rideUploaded.at(i).at(2).toString(), QStringLiteral("Fahrt gespeichert"));
    }

    // The recorded ride's track, point for point as in its GPX file; none for the manual ride.
    const QVariantList tracks = service->requests(QStringLiteral("PUT"), QStringLiteral("/ride/track/save"), before);
    QCOMPARE(tracks.size(), 1);
    const QVariantList sent = Json::parse(tracks.at(0).toMap().value("body").toByteArray()).toList();
    QFile gpx(app.rides.gpxPath(recorded));
    QVERIFY(gpx.open(QIODevice::ReadOnly));
    Track stored;
    QVERIFY(stored.loadGpx(gpx.readAll(), nullptr));
    // The same count and order as the stored GPX, and more than 100 points, so a shortened or
    // empty track fails.
    QCOMPARE(sent.size(), stored.points().size());
    QVERIFY(sent.size() > 100);
    for (int i = 0; i < sent.size(); ++i) {
        const QVariantMap point = sent.at(i).toMap();
        const TrackPoint &expected = stored.points().at(i);
        QCOMPARE(point.value("latitude").toDouble(), expected.latitude);
        QCOMPARE(point.value("longitude").toDouble(), expected.longitude);
        // Each timestamp is sent as utcText of the point's time.
        QCOMPARE(point.value("timestamp").toString(), utcText(expected.time));
    }
    QCOMPARE(trackUploaded.at(0).at(0).toString(), recorded);
    QCOMPARE(trackUploaded.at(0).at(1).toBool(), true);

    // What the ride files now say.
    QCOMPARE(rideFile(recorded).value("trackState").toInt(), 1);
    QCOMPARE(rideFile(recorded).value("uploaded").toBool(), true);
    QVERIFY(rideFile(recorded).value("remoteId").toLongLong() > 9000);
    QCOMPARE(rideFile(manual).value("trackState").toInt(), 0);
    QCOMPARE(rideFile(manual).value("uploaded").toBool(), true);

    // Everything after sign-in carried the session cookie.
    const QVariantList all = service->requests().mid(before);
    for (const QVariant &r : all) {
        const QVariantMap request = r.toMap();
        // Login requests are left out because the first one carries no session yet.
        if (request.value("path") != QLatin1String("/login"))
            QCOMPARE(StandinService::header(request, QStringLiteral("cookie")),
                     QStringLiteral("fw_login=") + QLatin1String(StandinService::kToken));
    }
}

void TestEndToEnd::sessionSurvivesRestart()
{
    {
        AppObjects app;
        // The session is stored by this run, whose objects are gone before the child starts.
        QVERIFY(signIn(app.api));
    }
    const int before = service->requests().size();
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child is this same binary; VANTEL_E2E_CHILD makes main run resumeChild instead of the
    // tests.
    env.insert(QStringLiteral("VANTEL_E2E_CHILD"), QStringLiteral("resume"));
    env.insert(QStringLiteral("VANTEL_TEST_KEEP_HOME"), QStringLiteral("1"));
    second.setProcessEnvironment(env);
    second.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(second.waitForFinished(30000));
    // resumeChild prints the display name only when resume() left it signed in, and exit code 0
    // confirms that.
    QCOMPARE(QString::fromUtf8(second.readAllStandardOutput()).trimmed(), QStringLiteral("Erika Muster"));
    QCOMPARE(second.exitCode(), 0);

    const QVariantList after = service->requests().mid(before);
    // Resuming sends exactly one request, to /person with the stored cookie, and no new login.
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.at(0).toMap().value("path").toString(), QStringLiteral("/person"));
    QCOMPARE(StandinService::header(after.at(0).toMap(), QStringLiteral("cookie")),
             QStringLiteral("fw_login=") + QLatin1String(StandinService::kToken));
}

void TestEndToEnd::unauthorisedMidQueueSignsOut()
{
    AppObjects app;
    QStringList ids;
    // Three pending rides, one for each of June 1 to 3, with distances 1 to 3.
    for (int day = 1; day <= 3; ++day)
        ids << app.rides.addManual(QDateTime(QDate(2024, 6, day), QTime(8, 0), Qt::UTC), day, QStringLiteral("Tour %1").arg(day),
                                   QString(), QString());
    QVERIFY(signIn(app.api));
    const int before = service->requests().size();
    // After one answered save, /ride/save answers 401: the first ride succeeds and the second is
    // refused.
    service->control({{QStringLiteral("/ride/save"), QVariantMap{{"mode", "401"}, {"after", 1}}}});
    QSignalSpy rideUploaded(&app.api, &Api::rideUploaded);
    app.api.uploadPending();
    QTRY_COMPARE_WITH_TIMEOUT(rideUploaded.count(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!app.api.busy(), 20000);

    QCOMPARE(rideUploaded.at(0).at(1).toBool(), true);
    QCOMPARE(rideUploaded.at(1).at(1).toBool(), false);
    QCOMPARE(rideUploaded.at(1).at(2).toString(), QStringLiteral("Please sign in again"));
    QCOMPARE(app.api.loggedIn(), false);
    QCOMPARE(app.settings.token(), QString());
    QCOMPARE(service->requests(QStringLiteral("POST"), QStringLiteral("/ride/save"), before).size(), 2);
    // The chain stopped; the last ride still waits.
    QCOMPARE(ApiTestAccess::uploadQueue(app.api).size(), 1);
    const QString waiting = ApiTestAccess::uploadQueue(app.api).first();
    QVERIFY(ids.contains(waiting));
    // The waiting ride is the one neither signal named, so the third ride was never sent.
    QVERIFY(waiting != rideUploaded.at(0).at(0).toString() && waiting != rideUploaded.at(1).at(0).toString());
    QCOMPARE(rideFile(waiting).value("uploaded").toBool(), false);
}

void TestEndToEnd::serviceFailuresReachTheRide_data()
{
    QTest::addColumn<QVariant>("mode");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    // Each mode applies only to /ride/save; "slow:1.5" delays the answer by 1.5 seconds and still
    // succeeds.
    QTest::newRow("refused") << QVariant("refuse") << false << "Abgelehnt\nfield: is wrong";
    QTest::newRow("401") << QVariant("401") << false << "Please sign in again";
    QTest::newRow("not JSON") << QVariant("nonjson") << false << "The server answered something unexpected (200)";
    QTest::newRow("slow") << QVariant("slow:1.5") << true << "Fahrt gespeichert";
}

void TestEndToEnd::serviceFailuresReachTheRide()
{
    QFETCH(QVariant, mode);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    AppObjects app;
    const QString id = app.rides.addManual(QDateTime(QDate(2024, 7, 1), QTime(8, 0), Qt::UTC), 5.0,
                                           QStringLiteral("Runde"), QString(), QString());
    QVERIFY(signIn(app.api));
    service->control({{QStringLiteral("/ride/save"), mode}});
    QSignalSpy rideUploaded(&app.api, &Api::rideUploaded);
    app.api.uploadRide(id);
    QTRY_COMPARE_WITH_TIMEOUT(rideUploaded.count(), 1, 20000);
    QCOMPARE(rideUploaded.at(0).at(1).toBool(), ok);
    QCOMPARE(rideUploaded.at(0).at(2).toString(), message);
    // A failure is also kept as the last error, while a success leaves it empty.
    QCOMPARE(app.api.readLastError(), ok ? QString() : message);
    QCOMPARE(rideFile(id).value("uploaded").toBool(), ok);
}

// The user signs out while a recorded ride uploads. Its late answer marks
// the ride uploaded and sends nothing: no track, which would go out without
// a cookie. Signed in again, the track goes with the new session.
void TestEndToEnd::rideAnsweredAfterSignOut()
{
    AppObjects app;
    const QString id = recordRide(app.rides);
    QVERIFY(!id.isEmpty());
    QVERIFY(signIn(app.api));
    // Slowed so that logout() runs while the save is still in flight.
    service->control({{QStringLiteral("/ride/save"), QStringLiteral("slow:1.5")}});
    QSignalSpy rideUploaded(&app.api, &Api::rideUploaded);
    QSignalSpy trackUploaded(&app.api, &Api::trackUploaded);
    const int before = service->requests().size();
    app.api.uploadRide(id);
    app.api.logout();
    QTRY_COMPARE_WITH_TIMEOUT(rideUploaded.count(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!app.api.busy(), 20000);

    QCOMPARE(rideUploaded.at(0).at(1).toBool(), true);
    QCOMPARE(rideFile(id).value("uploaded").toBool(), true);
    // trackState 0: no track followed the late answer.
    QCOMPARE(rideFile(id).value("trackState").toInt(), 0);
    QCOMPARE(trackUploaded.count(), 0);
    QCOMPARE(app.api.loggedIn(), false);
    QCOMPARE(app.api.readLastError(), QString());
    const QVariantList after = service->requests().mid(before);
    // Only the save reached the service; no track request followed it.
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.at(0).toMap().value("path").toString(), QStringLiteral("/ride/save"));

    // Normal answers again, then a fresh sign-in before the track is uploaded by hand.
    service->control(QVariantMap());
    QVERIFY(signIn(app.api));
    app.api.uploadTrack(id);
    QTRY_COMPARE_WITH_TIMEOUT(trackUploaded.count(), 1, 20000);
    QCOMPARE(trackUploaded.at(0).at(1).toBool(), true);
    QCOMPARE(rideFile(id).value("trackState").toInt(), 1);
    const QVariantList tracks = service->requests(QStringLiteral("PUT"), QStringLiteral("/ride/track/save"), before);
    QCOMPARE(tracks.size(), 1);
    QCOMPARE(StandinService::header(tracks.at(0).toMap(), QStringLiteral("cookie")),
             QStringLiteral("fw_login=") + QLatin1String(StandinService::kToken));
}

void TestEndToEnd::tokenStaysOffCommandLinesAndLog()
{
    AppObjects app;
    QVERIFY(signIn(app.api));
    // Slowing /dashboard keeps the refresh, and so its helper process, running long enough to be
    // caught below.
    service->control({{QStringLiteral("/dashboard"), QStringLiteral("slow:2")}});
    app.api.refresh();
    app.api.searchFriends(QStringLiteral("Max Muster"));
    QVERIFY(app.api.busy());

    // The helpers of this process while their requests run.
    const QByteArray token(StandinService::kToken);
    int helpersSeen = 0;
    QElapsedTimer clock;
    clock.start();
    while (app.api.busy() && clock.elapsed() < 20000) {
        for (const QFileInfo &proc : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(proc.filePath() + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // Splitting after the closing parenthesis of the command name keeps a name with spaces
            // from shifting the fields; field 0 is then the state and field 1 the parent pid.
            const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
            // Only direct children of this test process count.
            if (fields.value(1).toLongLong() != qint64(getpid()))
                continue;
            QFile cmdline(proc.filePath() + QStringLiteral("/cmdline"));
            QFile environ(proc.filePath() + QStringLiteral("/environ"));
            if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly))
                continue;
            const QByteArray arguments = cmdline.readAll();
            // Other children, such as python3 running the service script, are skipped.
            if (!arguments.contains("vantel-fetch"))
                continue;
            ++helpersSeen;
            // Command lines can be read from /proc by other processes, so the token must not
            // appear there; it must reach the helper through its environment as a Cookie header
            // instead.
            QVERIFY2(!arguments.contains(token), arguments.constData());
            QVERIFY(environ.readAll().split('\0').contains("VANTEL_FETCH_HEADERS=Cookie: fw_login=" + token));
        }
        // Polls every 20 ms so that short-lived helpers are seen while they run.
        QTest::qWait(20);
    }
    // At least one helper must have been caught, or the checks above would have proved nothing.
    QVERIFY(helpersSeen > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!app.api.busy(), 20000);

    QFile log(dataDir() + QStringLiteral("/verlauf.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The log records each request and answer by method, path and status.
    for (const char *line : {" -> POST /login\n", " <- 200 Login\n", "    ok Login\n", " -> GET /dashboard\n",
                             " <- 200 Dashboard\n", "    ok Dashboard\n", " -> GET /friends/search\n"})
        QVERIFY2(text.contains(line), line);
    // Neither the token, the password nor the search text may reach the log, and neither may the
    // words "secure" and "query".
    QVERIFY(!text.contains(token));
    QVERIFY(!text.contains(StandinService::kPassword));
    QVERIFY(!text.contains("secure"));
    QVERIFY(!text.contains("query"));
    QVERIFY(!text.contains("Muster"));
}

void TestEndToEnd::programSignsInFromItsScene()
{
    if (QFile::exists(QStringLiteral("/opt/harbour-vantel/qml/main.qml")))
        QSKIP("an installed scene would be loaded instead");
    QTemporaryDir dir;
    // The copy is named harbour-vantel and gets qml/main.qml beside it, the scene this test
    // expects it to load.
    const QString program = dir.filePath(QStringLiteral("harbour-vantel"));
    QVERIFY(QFile::copy(QStringLiteral(VANTEL_E2E_APP), program));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("qml")));
    QFile scene(dir.filePath(QStringLiteral("qml/main.qml")));
    QVERIFY(scene.open(QIODevice::WriteOnly));
    // The scene signs in on load and exits with 42 once Api reports signed in, or with 3 after 30
    // seconds.
    scene.write(QStringLiteral(R"(
import QtQuick 2.0
Item {
    Connections {
        target: Api
        function onLoggedInChanged() { if (Api.loggedIn) Qt.exit(42) }
    }
    Timer { interval: 30000; running: true; onTriggered: Qt.exit(3) }
    Component.onCompleted: Api.login("%1", "%2")
}
)").arg(QLatin1String(StandinService::kUser), QLatin1String(StandinService::kPassword)).toUtf8());
    scene.close();

    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(program, QStringList());
    // The 60 seconds cover the scene's own 30-second bound.
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 42);
    // The program must have stored the service's token in the settings this test reads.
    QCOMPARE(Settings().token(), QLatin1String(StandinService::kToken));
}

// A second run of the app, for the restart test: resumes the stored session.
static int resumeChild()
{
    AppObjects app;
    // resume() must finish within 20 seconds and leave the app signed in; otherwise the child
    // exits with 1.
    app.api.resume();
    if (!QTest::qWaitFor([&] { return !app.api.busy(); }, 20000) || !app.api.loggedIn())
        return 1;
    QTextStream(stdout) << app.api.displayName() << '\n';
    return 0;
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    const bool child = qEnvironmentVariableIsSet("VANTEL_E2E_CHILD");
    // A child keeps the parent's home, so it finds the session the parent stored.
    if (!child)
        TestEnv::isolateHome(home);
    QCoreApplication app(argc, argv);
    // These names decide AppDataLocation and the settings file that init() removes.
    app.setOrganizationName(QStringLiteral("harbour-vantel"));
    app.setApplicationName(QStringLiteral("harbour-vantel"));
    if (child)
        return resumeChild();
    TestEndToEnd tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_endtoend.moc"
