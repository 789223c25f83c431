/*
 * Starts the built program as a child process and lets a QML scene probe the objects the app
 * exposes. The scene reports through its exit code, with 42 meaning success. runWithScene copies
 * the binary named by VANTEL_PROGRAM into a temporary folder, runProgram runs it under a time
 * limit and returns stderr, and expectSceneOk also checks stderr for an error word. stagedInstall
 * first installs into a temporary DESTDIR, checks the layout, then starts the installed program,
 * optionally with no network.
 */
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

// Runs the built program itself, headless, with a test scene beside a copy
// of it, and the program as the default install lays it out in a staged
// tree. The scene checks what it sees and ends the app with an exit code.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void sceneSeesContextObjects();
    void exitStatusIsTheLoopsResult();
    void sceneSeesRecorder();
    void sceneSeesRides();
    void sceneSeesApi();
    void stagedInstall_data();
    void stagedInstall();

private:
    // Returns the scene's exit code, or a negative harness code: -100 when the copy fails, -101
    // when the scene can't be written, and -102 or -103 from runProgram.
    int runWithScene(const QByteArray &qml, QString *errors = nullptr);
    int runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                   QString *errors);
    // The scene reports success with 42 and the app prints no such error.
    void expectSceneOk(const QByteArray &qml, const char *errorWord);
};

namespace {
// If a scene exists at this installed path the program would load it, so runWithScene and
// stagedInstall both skip when it is present.
const QString kInstalledScene = QStringLiteral("/opt/harbour-vantel/qml/main.qml");

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}
} // namespace

int TestStartup::runWithScene(const QByteArray &qml, QString *errors)
{
    if (QFile::exists(kInstalledScene))
        QTest::qSkip("an installed scene would be loaded instead", __FILE__, __LINE__);
    // The folder and the copied program are deleted when dir leaves scope, which happens only
    // after runProgram has waited for the process.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("harbour-vantel"));
    // An unset VANTEL_PROGRAM gives an empty source path, so the copy fails and -100 is returned.
    if (!QFile::copy(QString::fromLocal8Bit(qgetenv("VANTEL_PROGRAM")), program))
        return -100;
    QDir(dir.path()).mkpath(QStringLiteral("qml"));
    if (!writeFile(dir.filePath(QStringLiteral("qml/main.qml")), qml))
        return -101;
    return runProgram(program, QStringList(), QProcessEnvironment::systemEnvironment(), errors);
}

int TestStartup::runProgram(const QString &program, const QStringList &arguments,
                            const QProcessEnvironment &environment, QString *errors)
{
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(program, arguments);
    // The app gets sixty seconds at most; a hung app is killed and reaped before -102 is returned.
    if (!app.waitForFinished(60000)) {
        app.kill();
        app.waitForFinished();
        return -102;
    }
    if (errors)
        *errors = QString::fromLocal8Bit(app.readAllStandardError());
    // A crash or kill is reported as -103 rather than whatever exitCode would hold.
    return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -103;
}

void TestStartup::expectSceneOk(const QByteArray &qml, const char *errorWord)
{
    QString errors;
    QCOMPARE(runWithScene(qml, &errors), 42);
    // "ReferenceError" catches a context object name that the scene can't resolve. The broader
    // "Error" used by some tests also catches any other logged error.
    QVERIFY2(!errors.contains(QLatin1String(errorWord)), qPrintable(errors));
}

void TestStartup::sceneSeesContextObjects()
{
    // 3725 seconds is 1 h 2 min 5 s, so the expected "1:02 h" shows hours and two-digit minutes
    // with the seconds dropped.
    const QByteArray qml = R"(
import QtQuick 2.0
Item {
    Component.onCompleted: {
        var ok = Format.kilometres(1234).length > 0
              && Format.duration(3725) === "1:02 h"
              && Qt.colorEqual(Farben.rot, "#c00d0d")
              && Settings.accuracyLimit === 50
              && Settings.colorTheme === 2;
        Qt.exit(ok ? 42 : 1);
    }
}
)";
    expectSceneOk(qml, "ReferenceError");
}

void TestStartup::exitStatusIsTheLoopsResult()
{
    // Shows that the process status is what the event loop returned: 7 from Qt.exit after a timer,
    // 0 from Qt.quit.
    QCOMPARE(runWithScene("import QtQuick 2.0\nItem { Timer { interval: 10; running: true; onTriggered: Qt.exit(7) } }\n"), 7);
    QCOMPARE(runWithScene("import QtQuick 2.0\nItem { Component.onCompleted: Qt.quit() }\n"), 0);
}

void TestStartup::sceneSeesRecorder()
{
    // Checks that start, the paused property and stop take effect at once, and that a fresh
    // recording has no points.
    const QByteArray qml = R"(
import QtQuick 2.0
Item {
    Component.onCompleted: {
        Recorder.start();
        var ok = Recorder.recording === true && Recorder.paused === false
              && Recorder.pointCount === 0 && typeof Recorder.sourceAvailable === "boolean";
        Recorder.paused = true;
        ok = ok && Recorder.paused === true;
        Recorder.stop();
        Qt.exit(ok && !Recorder.recording ? 42 : 1);
    }
}
)";
    expectSceneOk(qml, "ReferenceError");
}

void TestStartup::sceneSeesRides()
{
    // JavaScript months start at zero, so month 5 shows as 06 in the id. The 10.5 reads back as
    // 10500 in distance, and the Repeater confirms that the model grows and shrinks with add and
    // remove.
    const QByteArray qml = R"(
import QtQuick 2.0
Item {
    Repeater { id: rows; model: Rides; delegate: Item { property string rid: rideId; property real metres: distance } }
    Component.onCompleted: {
        var id = Rides.addManual(new Date(Date.UTC(2024, 5, 3, 7, 5, 9)), 10.5, "Titel", "Rad", "");
        var ride = Rides.ride(id);
        var ok = id === "2024-06-03T070509" && Rides.count === 1 && Rides.pendingCount === 1
              && ride.start === "2024-06-03T07:05:09" && ride.distance === 10500
              && rows.count === 1 && rows.itemAt(0).rid === id && rows.itemAt(0).metres === 10500
              && Rides.totalDistance === 10500 && Rides.saveRecording("", "", "") === ""
              && Rides.gpxPath(id).indexOf("/rides/" + id + ".gpx") > 0;
        ok = ok && Rides.remove(id) && Rides.count === 0 && rows.count === 0;
        Qt.exit(ok ? 42 : 1);
    }
}
)";
    expectSceneOk(qml, "Error");
}

void TestStartup::sceneSeesApi()
{
    // Any appTooOld signal ends the run with 2. replyFinished being undefined checks that it can't
    // be reached from QML.
    const QByteArray qml = R"(
import QtQuick 2.0
Item {
    Component.onCompleted: {
        Api.appTooOld.connect(function (version) { Qt.exit(2); });
        var ok = Api.loggedIn === false && Api.busy === false && Api.lastError === ""
              && Api.loggedDayCount() === 0 && Api.bikes.length === 0
              && typeof Api.login === "function" && typeof Api.replyFinished === "undefined";
        Qt.exit(ok ? 42 : 1);
    }
}
)";
    expectSceneOk(qml, "Error");
}

// The default install (to /opt/harbour-vantel) staged below a temporary
// folder with DESTDIR, then started where it lies as the README says: the
// scene folder linked beside the program and the helper named by
// VANTEL_FETCH. Nothing is ever written to the real /opt.
void TestStartup::stagedInstall_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<bool>("isolatedNetwork"); // the request would name the service's host

    // This row only checks that the six context objects resolve in the installed layout, so it
    // runs with the normal network.
    QTest::newRow("six context objects") << QByteArray(R"(
import QtQuick 2.0
Item {
    Component.onCompleted: {
        var ok = typeof Recorder.start === "function" && Recorder.recording === false
              && typeof Rides.addManual === "function" && Rides.count === 0
              && typeof Api.login === "function" && Api.loggedIn === false
              && Settings.accuracyLimit === 50
              && Format.duration(3725) === "1:02 h"
              && Qt.colorEqual(Farben.rot, "#c00d0d");
        Qt.exit(ok ? 42 : 1);
    }
}
)") << false;
    // The helper's own error text shows that the staged helper ran; the
    // app's "The helper ... is missing" would end the scene with 1.
    QTest::newRow("requests reach the staged helper") << QByteArray(R"(
import QtQuick 2.0
Item {
    Connections {
        target: Api
        function onLastErrorChanged() {
            if (Api.lastError === "")
                return;
            console.warn("lastError: " + Api.lastError);
            Qt.exit(Api.lastError.indexOf("error sending request for url (https://") === 0 ? 42 : 1);
        }
    }
    Timer { interval: 50000; running: true; onTriggered: Qt.exit(3) }
    Component.onCompleted: Api.login("rider@example.org", "secret")
}
)") << true;
}

void TestStartup::stagedInstall()
{
    QFETCH(QByteArray, qml);
    QFETCH(bool, isolatedNetwork);
    if (QFile::exists(kInstalledScene))
        QSKIP("an installed scene would be loaded instead");

    QTemporaryDir stage;
    QVERIFY(stage.isValid());
    QProcess install;
    QProcessEnvironment installEnvironment = QProcessEnvironment::systemEnvironment();
    // DESTDIR prefixes every install path, so the /opt layout lands under stage.
    installEnvironment.insert(QStringLiteral("DESTDIR"), stage.path());
    install.setProcessEnvironment(installEnvironment);
    // VANTEL_CMAKE and VANTEL_BUILD_DIR must name the CMake program and the build tree.
    install.start(QString::fromLocal8Bit(qgetenv("VANTEL_CMAKE")),
                  {QStringLiteral("--install"), QString::fromLocal8Bit(qgetenv("VANTEL_BUILD_DIR"))});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAllStandardError().constData());

    const QString root = stage.filePath(QStringLiteral("opt/harbour-vantel"));
    const QString program = root + QStringLiteral("/bin/harbour-vantel");
    const QString helper = root + QStringLiteral("/bin/vantel-fetch");
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QVERIFY2(QFileInfo(helper).isExecutable(), qPrintable(helper));
    QVERIFY(QFileInfo(root + QStringLiteral("/qml/main.qml")).isFile());
    QVERIFY(QFileInfo(root + QStringLiteral("/translations")).isDir());
    // stage must hold only opt, which shows that no file was installed outside the prefix.
    QCOMPARE(QDir(stage.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"opt"});

    // This replaces the installed scene inside the private staged tree.
    QVERIFY(writeFile(root + QStringLiteral("/qml/main.qml"), qml));
    // The link is relative, so it stays valid inside stage and lets the program in bin find qml
    // beside itself.
    QVERIFY(QFile::link(QStringLiteral("../qml"), root + QStringLiteral("/bin/qml")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTEL_FETCH"), helper);

    QString errors;
    int status;
    if (isolatedNetwork) {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
        // "unshare -n true" succeeds only where a private network namespace can be made; otherwise
        // the network case is skipped.
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("no private network namespace here (unshare -n needs root); the service is never contacted");
        // In an empty network namespace the login request can't connect, so the helper reports its
        // own send error. The scene expects that error as the prefix of lastError.
        status = runProgram(QStringLiteral("unshare"), {QStringLiteral("-n"), program}, environment, &errors);
    } else {
        status = runProgram(program, QStringList(), environment, &errors);
    }
    // On failure the message shows the status, including any negative harness code, followed by
    // stderr.
    QVERIFY2(status == 42, qPrintable(QString::number(status) + QLatin1Char(' ') + errors));
}

VANTEL_TEST_CORE_MAIN(TestStartup)

#include "tst_startup.moc"
