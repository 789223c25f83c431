/*
 * Tests the recorder against a position source the test drives by hand, and against Qt's NMEA
 * source replaying a logged ride. Most tests build a Rig, which pairs a FakeSource (adopted by the
 * recorder) with a clock the test sets. They push fixes, time-outs and state calls through it,
 * then check the state, the statistics and the order of signals that a SignalLog collects. The
 * state table first replays a setup sequence, clears the log, and then runs one operation. The
 * NMEA tests feed each fix the source emitted through pointOf into a separate Track, and the
 * recorder must agree with that Track exactly.
 */
#include "feeddevice.h"
#include "recorder.h"
#include "testmain.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>
#include <QtTest>

#include <cmath>

namespace {
// A position source the test drives by hand.
class FakeSource : public QGeoPositionInfoSource
{
public:
    // Parentless on purpose: the recorder takes it as a child, and the construction test relies on
    // the source dying with the recorder.
    explicit FakeSource(int minimumInterval = 0)
        : QGeoPositionInfoSource(nullptr)
        , m_minimumInterval(minimumInterval)
    {
    }

    QGeoPositionInfo lastKnownPosition(bool = false) const override { return QGeoPositionInfo(); }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return m_minimumInterval; }
    Error error() const override { return NoError; }
    // The two counters let the state table check how often the recorder switched updates on or
    // off. Nothing else happens, so no fix arrives unless the test calls fix().
    void startUpdates() override { ++starts; }
    void stopUpdates() override { ++stops; }
    void requestUpdate(int = 0) override {}

    // Emits synchronously, so the recorder has handled the fix and sent its own signals before
    // this returns.
    void fix(const QGeoPositionInfo &info) { emit positionUpdated(info); }
    void timeout() { emit updateTimeout(); }

    // Totals over the source's lifetime; Rig and the state table read them after the setup steps
    // have already run.
    int starts = 0;
    int stops = 0;

private:
    int m_minimumInterval;
};

// A sequential device that hands on what is written to it, as a serial
// line from a receiver would.
const QDateTime kNow(QDate(2024, 5, 1), QTime(9, 30, 0), Qt::LocalTime);
// The recorder's own timers, and how late a busy two-core machine may let
// them fire: waits for a signal that must come allow for it, waits that
// show a signal does not come need not.
constexpr int kAccuracyTimeoutMs = 3500;
constexpr int kTickMs = 1000;
// Only positive waits (signal must arrive) add this; negative waits use a short fixed 1300 ms
// instead.
constexpr int kLateMarginMs = 10000;
// Fix timestamps are built from this UTC time, apart from kNow, which feeds the recorder's clock
// in local time.
const QDateTime kT0(QDate(2024, 5, 1), QTime(7, 0, 0), Qt::UTC);

// A negative accuracy or speed leaves that attribute unset, and a NaN altitude gives a 2D
// coordinate. This makes fixAt(48, 11, t, -1, -1) a fix with no attributes and no altitude.
QGeoPositionInfo fixAt(double lat, double lon, const QDateTime &time, double accuracy = 5.0, double speed = 4.0,
                       double altitude = qQNaN())
{
    QGeoPositionInfo info(std::isnan(altitude) ? QGeoCoordinate(lat, lon) : QGeoCoordinate(lat, lon, altitude), time);
    if (accuracy >= 0)
        info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, accuracy);
    if (speed >= 0)
        info.setAttribute(QGeoPositionInfo::GroundSpeed, speed);
    return info;
}

// A recorder on a fake source, with a clock the test sets.
struct Rig
{
    // Declared before recorder so it exists when the recorder is built. Once adopted, the
    // recorder's destruction deletes it, so Rig never deletes it itself.
    FakeSource *source = new FakeSource;
    Recorder recorder{source, nullptr};
    QDateTime now = kNow;
    // The lambda captures this, so a Rig must stay where it was built. The tests only bind
    // references to its members.
    Rig() { recorder.setClock([this] { return now; }); }
};

// What the recorder must make of a fix: the test's own reading.
TrackPoint pointOf(const QGeoPositionInfo &info)
{
    TrackPoint p;
    p.latitude = info.coordinate().latitude();
    p.longitude = info.coordinate().longitude();
    if (info.coordinate().type() == QGeoCoordinate::Coordinate3D)
        p.altitude = info.coordinate().altitude();
    const double acc = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
    const double speed = info.attribute(QGeoPositionInfo::GroundSpeed);
    // A missing attribute and one set to NaN both become -1, the recorder's value for "unknown".
    // The fixes test checks that the recorder does the same.
    p.accuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy) && !std::isnan(acc) ? acc : -1.0;
    p.speed = info.hasAttribute(QGeoPositionInfo::GroundSpeed) && !std::isnan(speed) ? speed : -1.0;
    // Stored in UTC whatever the fix's own time spec is, as the recorder's points are.
    p.time = info.timestamp().toUTC();
    return p;
}

// Records the recorder's signals by name, in the order they come.
class SignalLog
{
public:
    // Each lambda captures this without a context object, so the connection outlives the log
    // unless it is cut explicitly.
    explicit SignalLog(Recorder *r)
    {
        m_connections << QObject::connect(r, &Recorder::recordingChanged, [this] { m_names << "recordingChanged"; })
                      << QObject::connect(r, &Recorder::pausedChanged, [this] { m_names << "pausedChanged"; })
                      << QObject::connect(r, &Recorder::positionChanged, [this] { m_names << "positionChanged"; })
                      << QObject::connect(r, &Recorder::accuracyChanged, [this] { m_names << "accuracyChanged"; })
                      << QObject::connect(r, &Recorder::statisticsChanged, [this] { m_names << "statisticsChanged"; });
    }
    // Cuts the connections, so a signal emitted after the log is gone, for example while the
    // recorder is torn down later in the same scope, does not write into a destroyed list.
    ~SignalLog()
    {
        for (const QMetaObject::Connection &c : qAsConst(m_connections))
            QObject::disconnect(c);
    }
    // Returns the names since the last take and empties the log, so each check sees only what one
    // step emitted.
    QStringList take()
    {
        const QStringList out = m_names;
        m_names.clear();
        return out;
    }

private:
    QList<QMetaObject::Connection> m_connections;
    QStringList m_names;
};
}

class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void noSource();
    void stateTable_data();
    void stateTable();
    void secondStartKeepsTrackAndClock();
    void pauseLowersTotalSeconds();
    void stopDuringPause();
    void fixes();
    void fixesDuringPauseOnlyShow();
    void refusedAndInvalidFixes();
    void fixWithoutTimeTakesTheClock();
    void accuracyGoesStale();
    void tickWhileRecording();
    void nmeaSimulation();
    void nmeaRide();
};

// The rows expect the recorder to ask for one update a second, unless the source's minimum
// interval is longer. A 2500 ms source gets 2500, and a 0 ms source gets 1000.
void TestRecorder::construction_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("interval");
    QTest::newRow("fast source") << 0 << 1000;
    QTest::newRow("source at one second") << 1000 << 1000;
    QTest::newRow("slow source") << 2500 << 2500;
}

void TestRecorder::construction()
{
    QFETCH(int, minimum);
    QFETCH(int, interval);
    auto *source = new FakeSource(minimum);
    // Turns null when the source is deleted, which shows ownership passed to the recorder without
    // touching freed memory.
    QPointer<FakeSource> watch(source);
    {
        Recorder recorder(source, nullptr);
        QCOMPARE(source->parent(), &recorder);
        QCOMPARE(source->updateInterval(), interval);
        QCOMPARE(source->preferredPositioningMethods(), QGeoPositionInfoSource::SatellitePositioningMethods);
        QCOMPARE(source->starts, 0);
        QVERIFY(recorder.sourceAvailable());
        QVERIFY(!recorder.recording());
        QVERIFY(!recorder.paused());
        QVERIFY(!recorder.positionValid());
        QCOMPARE(recorder.latitude(), 0.0);
        QCOMPARE(recorder.longitude(), 0.0);
        QCOMPARE(recorder.accuracy(), -1.0);
        QCOMPARE(recorder.currentSpeed(), -1.0);
        QCOMPARE(recorder.totalSeconds(), 0);
        QCOMPARE(recorder.pointCount(), 0);
        QCOMPARE(recorder.distance(), 0.0);
        QCOMPARE(recorder.averageSpeed(), 0.0);
        // Positioning is left running here, so the destructor is what must stop it. The stops
        // counter can't be read afterwards because the source is gone.
        recorder.startPositioning();
        QCOMPARE(source->stops, 0);
    }
    // Updates are stopped on the way out, and the source goes with the recorder.
    QVERIFY(watch.isNull());
}

void TestRecorder::noSource()
{
    // Must be registered before the constructor runs, or the warning fails the test as unexpected
    // output.
    QTest::ignoreMessage(QtWarningMsg, "vantel: no position source -- recording will not work");
    Recorder recorder(static_cast<QGeoPositionInfoSource *>(nullptr), nullptr);
    QDateTime now = kNow;
    recorder.setClock([&now] { return now; });
    QVERIFY(!recorder.sourceAvailable());
    // No notify signal means the property is constant for QML, which matches the source being
    // fixed at construction.
    QVERIFY(!recorder.metaObject()->property(recorder.metaObject()->indexOfProperty("sourceAvailable")).hasNotifySignal());

    SignalLog log(&recorder);
    recorder.startPositioning();
    recorder.stopPositioning();
    QCOMPARE(log.take(), QStringList());

    // Recording still works without a source: the signals and clock behave as usual, and only
    // fixes are missing.
    recorder.start();
    QVERIFY(recorder.recording());
    QCOMPARE(log.take(), (QStringList{"statisticsChanged", "recordingChanged", "pausedChanged"}));
    // 42 seconds on the test clock gives a totalSeconds of 42, so elapsed time comes from the
    // clock and not from any fix.
    now = now.addSecs(42);
    QCOMPARE(recorder.totalSeconds(), 42);
    QCOMPARE(recorder.pointCount(), 0);
    recorder.stop();
    QVERIFY(!recorder.recording());
}

void TestRecorder::stateTable_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("starts");  // startUpdates calls on the source, all told
    QTest::addColumn<int>("stops");

    // Signal orders as the recorder emits them. A start announces the reset statistics before the
    // state, while a stop announces the state first.
    const QStringList none;
    const QStringList startSignals{"statisticsChanged", "recordingChanged", "pausedChanged"};
    const QStringList stopSignals{"recordingChanged", "pausedChanged", "statisticsChanged"};
    const QStringList pauseSignals{"pausedChanged", "statisticsChanged"};

    QTest::newRow("idle: start") << none << "start" << startSignals << true << false << 1 << 0;
    QTest::newRow("positioning: start starts no second time")
        << QStringList{"startPositioning"} << "start" << startSignals << true << false << 1 << 0;
    QTest::newRow("recording: start is refused") << QStringList{"start"} << "start" << none << true << false << 1 << 0;
    QTest::newRow("paused: start is refused")
        << QStringList{"start", "pause"} << "start" << none << true << true << 1 << 0;
    QTest::newRow("recording: pause") << QStringList{"start"} << "pause" << pauseSignals << true << true << 1 << 0;
    QTest::newRow("paused: resume") << QStringList{"start", "pause"} << "resume" << pauseSignals << true << false << 1 << 0;
    QTest::newRow("recording: resume changes nothing") << QStringList{"start"} << "resume" << none << true << false << 1 << 0;
    QTest::newRow("paused: pause changes nothing")
        << QStringList{"start", "pause"} << "pause" << none << true << true << 1 << 0;
    QTest::newRow("idle: pause is refused") << none << "pause" << none << false << false << 0 << 0;
    QTest::newRow("stopped: pause is refused") << QStringList{"start", "stop"} << "pause" << none << false << false << 1 << 0;
    QTest::newRow("recording: stop") << QStringList{"start"} << "stop" << stopSignals << false << false << 1 << 0;
    QTest::newRow("paused: stop") << QStringList{"start", "pause"} << "stop" << stopSignals << false << false << 1 << 0;
    QTest::newRow("idle: stop does nothing") << none << "stop" << none << false << false << 0 << 0;
    QTest::newRow("idle: reset") << none << "reset" << QStringList{"statisticsChanged"} << false << false << 0 << 0;
    QTest::newRow("recording: reset") << QStringList{"start"} << "reset" << QStringList{"statisticsChanged"} << true
                                      << false << 1 << 0;
    QTest::newRow("paused: reset") << QStringList{"start", "pause"} << "reset" << QStringList{"statisticsChanged"} << true
                                   << true << 1 << 0;
    // Nothing is emitted, but starts goes to 1. Running it twice still leaves 1, so the recorder
    // skips startUpdates when positioning is already on.
    QTest::newRow("off: startPositioning") << none << "startPositioning" << none << false << false << 1 << 0;
    QTest::newRow("on: startPositioning again") << QStringList{"startPositioning"} << "startPositioning" << none << false
                                                << false << 1 << 0;
    QTest::newRow("recording: stopPositioning is refused")
        << QStringList{"start", "fix"} << "stopPositioning" << none << true << false << 1 << 0;
    QTest::newRow("paused: stopPositioning is refused")
        << QStringList{"start", "fix", "pause"} << "stopPositioning" << none << true << true << 1 << 0;
    // A stop alone keeps updates running (stops stays 0). Only the explicit stopPositioning ends
    // them, and it then clears the accuracy of the earlier fix.
    QTest::newRow("stopped: stopPositioning marks the accuracy stale")
        << QStringList{"start", "fix", "stop"} << "stopPositioning" << QStringList{"accuracyChanged"} << false << false
        << 1 << 1;
    QTest::newRow("on without a fix: stopPositioning is silent")
        << QStringList{"startPositioning"} << "stopPositioning" << none << false << false << 1 << 1;
    QTest::newRow("off: stopPositioning does nothing") << none << "stopPositioning" << none << false << false << 0 << 0;
    // After a stop, a fix is still shown but no longer changes the statistics.
    QTest::newRow("stopped: updates keep running")
        << QStringList{"start", "stop"} << "fix" << QStringList{"positionChanged", "accuracyChanged"} << false << false
        << 1 << 0;
    QTest::newRow("recording: a fix counts")
        << QStringList{"start"} << "fix" << QStringList{"positionChanged", "accuracyChanged", "statisticsChanged"} << true
        << false << 1 << 0;
}

void TestRecorder::stateTable()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, op);
    QFETCH(QStringList, emitted);
    QFETCH(bool, recording);
    QFETCH(bool, paused);
    QFETCH(int, starts);
    QFETCH(int, stops);

    // Rig is built before the log, so the log is destroyed first and its connections are cut
    // before the recorder goes.
    Rig rig;
    // Plain references: a lambda may not capture structured bindings before C++20.
    FakeSource *const source = rig.source;
    Recorder &recorder = rig.recorder;
    SignalLog log(&recorder);
    int fixes = 0;
    // Steps without a dedicated branch are called by name through the meta-object, so start, stop,
    // reset, startPositioning and stopPositioning must be invokable.
    const auto run = [&](const QString &step) {
        if (step == QLatin1String("pause"))
            recorder.setPaused(true);
        else if (step == QLatin1String("resume"))
            recorder.setPaused(false);
        else if (step == QLatin1String("fix")) {
            ++fixes;
            // Each fix lies 0.001° further north and a minute later than the one before. That
            // keeps every fix a new, later point for the recorder to accept.
            source->fix(fixAt(48.0 + 0.001 * fixes, 11.0, QDateTime::currentDateTimeUtc().addSecs(fixes * 60)));
        }
        else
            QVERIFY(QMetaObject::invokeMethod(&recorder, qPrintable(step)));
    };
    for (const QString &step : setup)
        run(step);
    // Drops what the setup emitted, so the comparison covers the operation alone.
    log.take();
    run(op);
    QCOMPARE(log.take(), emitted);
    QCOMPARE(recorder.recording(), recording);
    QCOMPARE(recorder.paused(), paused);
    // Reading through the property system as well checks that the property and the getter agree.
    QCOMPARE(recorder.property("paused").toBool(), paused);
    QCOMPARE(source->starts, starts);
    QCOMPARE(source->stops, stops);
}

void TestRecorder::secondStartKeepsTrackAndClock()
{
    Rig rig;
    // Binds references to Rig's three public members in declaration order.
    auto &[source, recorder, now] = rig;
    recorder.start();
    source->fix(fixAt(48.0, 11.0, kNow.toUTC()));
    source->fix(fixAt(48.001, 11.0, kNow.toUTC().addSecs(10)));
    now = now.addSecs(30);
    // Refused while recording. The two points, about 111 m apart for 0.001° of latitude, stay, and
    // the clock keeps its start time: 30 s later it reads 30.
    recorder.start();
    QCOMPARE(recorder.pointCount(), 2);
    QVERIFY(recorder.distance() > 100);
    QCOMPARE(recorder.totalSeconds(), 30);
}

// Also through the scene's way in: the property write.
void TestRecorder::pauseLowersTotalSeconds()
{
    Rig rig;
    auto &[source, recorder, now] = rig;

    // The write is accepted by the property system but ignored while idle, so paused stays false.
    QVERIFY(recorder.setProperty("paused", true));
    QVERIFY(!recorder.paused());

    recorder.start();
    now = now.addSecs(20);
    QCOMPARE(recorder.totalSeconds(), 20);
    QVERIFY(recorder.setProperty("paused", true));
    QVERIFY(recorder.paused());
    now = now.addSecs(4);
    QCOMPARE(recorder.totalSeconds(), 20);
    now = now.addSecs(6);
    QCOMPARE(recorder.totalSeconds(), 20);
    QVERIFY(recorder.setProperty("paused", false));
    QCOMPARE(recorder.totalSeconds(), 20);
    now = now.addSecs(5);
    QCOMPARE(recorder.property("totalSeconds").toInt(), 25);

    // A second pause adds up with the first.
    recorder.setPaused(true);
    now = now.addSecs(7);
    recorder.setPaused(false);
    now = now.addSecs(1);
    QCOMPARE(recorder.totalSeconds(), 26);

    // After the stop the clock still follows time, until a reset.
    recorder.stop();
    now = now.addSecs(10);
    // Trace: 53 s have passed since the start, minus the two finished pauses of 10 and 7 s, which
    // gives 36.
    QCOMPARE(recorder.totalSeconds(), 36);
    recorder.reset();
    QCOMPARE(recorder.totalSeconds(), 0);

    // A clock set back before the start gives 0, not a negative time.
    recorder.start();
    // 100 s back from the start would give -100, which the recorder raises to 0.
    now = now.addSecs(-100);
    QCOMPARE(recorder.totalSeconds(), 0);
}

void TestRecorder::stopDuringPause()
{
    Rig rig;
    auto &[source, recorder, now] = rig;
    recorder.start();
    now = now.addSecs(20);
    recorder.setPaused(true);
    now = now.addSecs(10);
    QCOMPARE(recorder.totalSeconds(), 20);
    recorder.stop();
    // The stop ends the pause. The 10 s paused since second 20 are no longer counted as a pause,
    // so the total is the full 30.
    QVERIFY(!recorder.paused());
    // The running pause is not subtracted any more.
    QCOMPARE(recorder.totalSeconds(), 30);
}

void TestRecorder::fixes()
{
    Rig rig;
    auto &[source, recorder, now] = rig;

    // Before a recording, a fix only shows.
    source->fix(fixAt(47.9, 11.1, kT0.addSecs(-60), 6.5, 3.25));
    QVERIFY(recorder.positionValid());
    QCOMPARE(recorder.latitude(), 47.9);
    QCOMPARE(recorder.longitude(), 11.1);
    QCOMPARE(recorder.accuracy(), 6.5);
    QCOMPARE(recorder.currentSpeed(), 3.25);
    QCOMPARE(recorder.pointCount(), 0);

    recorder.start();
    // The start clears the speed shown from before the recording but keeps the accuracy.
    QCOMPARE(recorder.currentSpeed(), -1.0);
    QCOMPARE(recorder.accuracy(), 6.5);
    source->fix(fixAt(48.0, 11.0, kT0, 4.0, 5.0, 520.0));
    // 2D, no attributes at all.
    QGeoPositionInfo bare(QGeoCoordinate(48.0002, 11.0), kT0.addSecs(2));
    // A fix without accuracy or speed attributes still counts as a point, and the shown values
    // fall back to -1.
    source->fix(bare);
    QCOMPARE(recorder.accuracy(), -1.0);
    QCOMPARE(recorder.currentSpeed(), -1.0);
    // Qt's own NMEA reading marks an unknown accuracy as NaN.
    QGeoPositionInfo nan = fixAt(48.0004, 11.0, kT0.addSecs(3), 5.0, 5.0);
    nan.setAttribute(QGeoPositionInfo::HorizontalAccuracy, qQNaN());
    source->fix(nan);
    QCOMPARE(recorder.accuracy(), -1.0);

    const QList<TrackPoint> &points = recorder.track().points();
    QCOMPARE(points.size(), 3);
    QCOMPARE(points.at(0).altitude, 520.0);
    QCOMPARE(points.at(0).accuracy, 4.0);
    QCOMPARE(points.at(0).speed, 5.0);
    QCOMPARE(points.at(0).time, kT0);
    QVERIFY(!points.at(1).hasAltitude());
    QCOMPARE(points.at(1).accuracy, -1.0);
    QCOMPARE(points.at(1).speed, -1.0);
    QCOMPARE(points.at(1).time, kT0.addSecs(2));
    QCOMPARE(points.at(2).accuracy, -1.0);
    // Two steps of 0.0002° of latitude, about 22.24 m each, add up to the 44.48 m checked here.
    QVERIFY(std::fabs(recorder.distance() - 44.48) < 0.01);

    // A fix within the noise adds a point but no distance, and is announced.
    SignalLog log(&recorder);
    const double distance = recorder.distance();
    // About 1.1 m north of the last point, with an accuracy of 2 m.
    source->fix(fixAt(48.00041, 11.0, kT0.addSecs(4), 2.0, 1.0));
    QCOMPARE(recorder.pointCount(), 4);
    QCOMPARE(recorder.distance(), distance);
    QCOMPARE(log.take(), (QStringList{"positionChanged", "accuracyChanged", "statisticsChanged"}));
}

void TestRecorder::fixesDuringPauseOnlyShow()
{
    Rig rig;
    auto &[source, recorder, now] = rig;
    recorder.start();
    source->fix(fixAt(48.0, 11.0, kT0));
    recorder.setPaused(true);
    SignalLog log(&recorder);
    source->fix(fixAt(48.001, 11.0, kT0.addSecs(20), 3.0, 6.0));
    QCOMPARE(log.take(), (QStringList{"positionChanged", "accuracyChanged"}));
    QCOMPARE(recorder.latitude(), 48.001);
    QCOMPARE(recorder.accuracy(), 3.0);
    QCOMPARE(recorder.currentSpeed(), 6.0);
    QCOMPARE(recorder.pointCount(), 1);
    recorder.setPaused(false);
    source->fix(fixAt(48.002, 11.0, kT0.addSecs(40)));
    QCOMPARE(recorder.pointCount(), 2);
}

void TestRecorder::refusedAndInvalidFixes()
{
    Rig rig;
    auto &[source, recorder, now] = rig;
    recorder.start();
    source->fix(fixAt(48.0, 11.0, kT0));
    SignalLog log(&recorder);

    // Beyond the 50 m limit: shown, not counted, not announced as statistics.
    source->fix(fixAt(48.001, 11.0, kT0.addSecs(10), 60.0));
    // The second fix lies about 111 m on, but its 60 m accuracy puts it past the limit. It is
    // still shown, yet neither the point count nor the statistics signal moves.
    QCOMPARE(log.take(), (QStringList{"positionChanged", "accuracyChanged"}));
    QCOMPARE(recorder.accuracy(), 60.0);
    QCOMPARE(recorder.pointCount(), 1);

    // An update without a coordinate is not even shown.
    source->fix(QGeoPositionInfo());
    // Neither a default-constructed update nor one with an invalid coordinate changes anything,
    // not even the shown position.
    source->fix(QGeoPositionInfo(QGeoCoordinate(), kT0.addSecs(20)));
    QCOMPARE(log.take(), QStringList());
    QCOMPARE(recorder.latitude(), 48.001);
}

void TestRecorder::fixWithoutTimeTakesTheClock()
{
    Rig rig;
    auto &[source, recorder, now] = rig;
    recorder.start();
    source->fix(fixAt(48.0, 11.0, kT0));
    now = kT0.addSecs(30);
    // A 2D fix without a time: stamped with the recorder's clock, no altitude.
    source->fix(QGeoPositionInfo(QGeoCoordinate(48.001, 11.0), QDateTime()));
    QCOMPARE(recorder.latitude(), 48.001);
    QCOMPARE(recorder.pointCount(), 2);
    const TrackPoint last = recorder.track().points().last();
    // The point takes the recorder's clock, converted to UTC, in place of the missing fix time.
    QCOMPARE(last.time, kT0.addSecs(30).toUTC());
    QCOMPARE(last.time.timeSpec(), Qt::UTC);
    QCOMPARE(last.altitude, TrackPoint::kNoAltitude);
}

void TestRecorder::accuracyGoesStale()
{
    Rig rig;
    auto &[source, recorder, now] = rig;
    recorder.startPositioning();
    QSignalSpy accuracy(&recorder, &Recorder::accuracyChanged);

    source->fix(fixAt(48.0, 11.0, QDateTime::currentDateTimeUtc(), 4.0, 5.0));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(accuracy.count(), 1);
    // The accuracy signal must come a second time without any new fix, once the stale timer fires.
    QVERIFY(accuracy.wait(kAccuracyTimeoutMs + kLateMarginMs));
    // A coarse Qt timer may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= 3300, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(recorder.accuracy(), -1.0);
    QCOMPARE(recorder.currentSpeed(), -1.0);
    QVERIFY(recorder.positionValid());
    QCOMPARE(recorder.latitude(), 48.0);
    QCOMPARE(recorder.longitude(), 11.0);

    // The source's own time-out does the same at once, again and again.
    accuracy.clear();
    // Each time-out clears the accuracy again and emits each time, even when it is already -1. The
    // position stays valid.
    source->timeout();
    source->timeout();
    QCOMPARE(accuracy.count(), 2);
    QVERIFY(recorder.positionValid());
}

void TestRecorder::tickWhileRecording()
{
    Rig rig;
    auto &[source, recorder, now] = rig;
    QSignalSpy statistics(&recorder, &Recorder::statisticsChanged);
    // 1300 ms covers a full tick, so no signal while idle shows the tick only runs during a
    // recording.
    QVERIFY(!statistics.wait(1300));
    recorder.start();
    statistics.clear();
    QVERIFY(statistics.wait(kTickMs + kLateMarginMs));
    recorder.setPaused(true);
    statistics.clear();
    QVERIFY(statistics.wait(kTickMs + kLateMarginMs)); // the clock display still runs while paused
    recorder.stop();
    statistics.clear();
    // After a stop the tick ends, even though totalSeconds still follows the clock.
    QVERIFY(!statistics.wait(1300));
}

// Qt's NMEA source replaying a receiver's log at its own pace, with the
// recorder's settings as they are.
void TestRecorder::nmeaSimulation()
{
    QFile file(QFINDTESTDATA("data/ride.nmea"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray head;
    // Only the first ten lines are replayed, so simulation mode, which keeps to the log's own
    // pacing, finishes in a few seconds.
    for (int i = 0; i < 10; ++i)
        head += file.readLine();
    QBuffer log(&head);
    QVERIFY(log.open(QIODevice::ReadOnly));

    // The recorder adopts this source. Its destructor deletes the source before the buffer and
    // file that are declared above it go out of scope.
    auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode);
    source->setDevice(&log);
    Recorder recorder(source, nullptr);
    // The recorder sets this interval itself in its constructor.
    QCOMPARE(source->updateInterval(), 1000);
    QSignalSpy fixes(source, &QGeoPositionInfoSource::positionUpdated);
    recorder.start();
    // Waits until at least three fixes have come, with room for late timers. More may have arrived
    // by the time stop runs.
    QTRY_VERIFY_WITH_TIMEOUT(fixes.count() >= 3, 3 * kTickMs + kLateMarginMs);
    recorder.stop();

    // Built from exactly the fixes the source emitted, so the comparison holds however many
    // arrived before the stop.
    Track expected;
    for (const QList<QVariant> &args : qAsConst(fixes))
        expected.addPoint(pointOf(args.at(0).value<QGeoPositionInfo>()));
    QCOMPARE(recorder.pointCount(), fixes.count());
    QCOMPARE(recorder.distance(), expected.distance());
    QCOMPARE(recorder.movingSeconds(), expected.movingSeconds());
    QVERIFY(recorder.distance() > 4);
    QVERIFY(recorder.track().points().first().hasAltitude());
    QCOMPARE(recorder.track().points().first().time, QDateTime(QDate(2024, 5, 1), QTime(7, 30, 0), Qt::UTC));
}

// A ride of three minutes from a receiver: the recorder adds nothing and
// drops nothing of its own. The source's pacing (one fix a second at most,
// as the recorder asks) is set aside so that the ride replays at once.
void TestRecorder::nmeaRide()
{
    QFile file(QFINDTESTDATA("data/ride.nmea"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    FeedDevice line;
    QVERIFY(line.open(QIODevice::ReadWrite));

    // Real-time mode emits fixes as the lines arrive on the device, instead of pacing them by the
    // log's time stamps.
    auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::RealTimeMode);
    source->setDevice(&line);
    Recorder recorder(source, nullptr);
    // Must come after the recorder is built, because its constructor sets the one-second interval
    // that this overrides.
    source->setUpdateInterval(0);
    QSignalSpy fixes(source, &QGeoPositionInfoSource::positionUpdated);
    QSignalSpy statistics(&recorder, &Recorder::statisticsChanged);
    recorder.start();
    line.write(file.readAll());
    // All 180 fixes are written at once, so only the time spent parsing them bounds the wait.
    QTRY_COMPARE_WITH_TIMEOUT(fixes.count(), 180, 2 * kLateMarginMs);

    Track expected;
    int accepted = 0;
    for (const QList<QVariant> &args : qAsConst(fixes))
        accepted += expected.addPoint(pointOf(args.at(0).value<QGeoPositionInfo>())) ? 1 : 0;
    QCOMPARE(accepted, 179); // the one wild fix
    QCOMPARE(recorder.pointCount(), expected.points().size());
    QCOMPARE(recorder.distance(), expected.distance());
    QCOMPARE(recorder.movingSeconds(), expected.movingSeconds());
    QCOMPARE(recorder.ascent(), expected.ascent());
    QVERIFY(recorder.distance() > 700 && recorder.distance() < 1000);
    QVERIFY(recorder.movingSeconds() >= 140 && recorder.movingSeconds() < 180);
    QVERIFY(recorder.ascent() > 5);
    // One statistics signal from the start, plus at least one for each accepted fix. Tick signals
    // can only raise the count, so the check is a lower bound.
    QVERIFY(statistics.count() >= 179 + 1); // the start's reset, then every accepted fix
    recorder.stop();
    // The track's duration is checked only after the stop has ended the recording.
    QCOMPARE(recorder.track().duration(), 179);
}

VANTEL_TEST_CORE_MAIN(TestRecorder)

#include "tst_recorder.moc"
