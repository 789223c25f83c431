#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs the built program itself, headless, with a test scene beside a copy
// of it. The scene checks what it sees and ends the app with an exit code.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void sceneSeesContextObjects();
    void exitStatusIsTheLoopsResult();
    void sceneSeesRecorder();
    void sceneSeesRides();
    void sceneSeesApi();

private:
    int runWithScene(const QByteArray &qml, QString *errors = nullptr);
    // The scene reports success with 42 and the app prints no such error.
    void expectSceneOk(const QByteArray &qml, const char *errorWord);
};

int TestStartup::runWithScene(const QByteArray &qml, QString *errors)
{
    if (QFile::exists(QStringLiteral("/opt/harbour-vantel/qml/main.qml")))
        QTest::qSkip("an installed scene would be loaded instead", __FILE__, __LINE__);
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("harbour-vantel"));
    if (!QFile::copy(QString::fromLocal8Bit(qgetenv("VANTEL_PROGRAM")), program))
        return -100;
    QDir(dir.path()).mkpath(QStringLiteral("qml"));
    QFile scene(dir.filePath(QStringLiteral("qml/main.qml")));
    if (!scene.open(QIODevice::WriteOnly))
        return -101;
    scene.write(qml);
    scene.close();

    QProcess app;
    app.start(program, QStringList());
    if (!app.waitForFinished(60000)) {
        app.kill();
        app.waitForFinished();
        return -102;
    }
    if (errors)
        *errors = QString::fromLocal8Bit(app.readAllStandardError());
    return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -103;
}

void TestStartup::expectSceneOk(const QByteArray &qml, const char *errorWord)
{
    QString errors;
    QCOMPARE(runWithScene(qml, &errors), 42);
    QVERIFY2(!errors.contains(QLatin1String(errorWord)), qPrintable(errors));
}

void TestStartup::sceneSeesContextObjects()
{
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
    QCOMPARE(runWithScene("import QtQuick 2.0\nItem { Timer { interval: 10; running: true; onTriggered: Qt.exit(7) } }\n"), 7);
    QCOMPARE(runWithScene("import QtQuick 2.0\nItem { Component.onCompleted: Qt.quit() }\n"), 0);
}

void TestStartup::sceneSeesRecorder()
{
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

VANTEL_TEST_CORE_MAIN(TestStartup)

#include "tst_startup.moc"
