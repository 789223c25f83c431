#include "track.h"
#include "testmain.h"

#include <QtTest>

#include <cmath>

namespace {
// One offered fix: metres north of the origin on the zero meridian (where
// a latitude difference converts exactly into a distance), seconds after the
// start (negative: no time), altitude and accuracy (-1: none).
struct Fix
{
    double north;
    int seconds;
    double altitude;
    double accuracy;
};

const QDateTime kStart(QDate(2024, 5, 1), QTime(7, 30, 0), Qt::UTC);
constexpr double kMetresPerDegree = 111194.92664455873; // pi / 180 * 6371 km

TrackPoint pointAt(double north, int seconds = -1, double altitude = TrackPoint::kNoAltitude,
                   double accuracy = TrackPoint::kNone)
{
    TrackPoint p;
    p.latitude = north / kMetresPerDegree;
    // Step to the neighbouring doubles until the distance from the origin is
    // exact, so that cases on a boundary (3 m, 0.8 m/s) are really on it.
    const TrackPoint origin;
    for (int i = 0; i < 64 && std::isfinite(north) && origin.distanceTo(p) != north; ++i)
        p.latitude = std::nextafter(p.latitude, origin.distanceTo(p) < north ? 90.0 : -90.0);
    p.altitude = altitude;
    p.accuracy = accuracy;
    if (seconds >= 0)
        p.time = kStart.addSecs(seconds);
    return p;
}

TrackPoint pointAt(const Fix &f)
{
    return pointAt(f.north, f.seconds, f.altitude, f.accuracy);
}

constexpr double A = TrackPoint::kNoAltitude;
}

Q_DECLARE_METATYPE(QVector<Fix>)

class TestTrack : public QObject
{
    Q_OBJECT

private slots:
    void emptyTrack();
    void distanceTo_data();
    void distanceTo();
    void addPoint_data();
    void addPoint();
    void exactlyMovingSpeedIsNotMoving();
    void refusedPointChangesNothing();
    void durationAndAverageSpeed();
    void clearRestoresDefaults();
};

void TestTrack::emptyTrack()
{
    const Track track;
    QVERIFY(track.points().isEmpty());
    QCOMPARE(track.duration(), 0);
    QCOMPARE(track.averageSpeed(), 0.0);
    QVERIFY(!track.firstTime().isValid());
    QCOMPARE(track.accuracyLimit(), 50.0);
    QCOMPARE(track.movingSpeed(), 0.8);
    QCOMPARE(track.lastCounted().altitude, TrackPoint::kNoAltitude);
    QCOMPARE(track.lastCounted().accuracy, -1.0);
    QCOMPARE(track.lastCounted().speed, -1.0);
    QVERIFY(!track.lastCounted().time.isValid());
}

void TestTrack::distanceTo_data()
{
    QTest::addColumn<double>("lat1");
    QTest::addColumn<double>("lon1");
    QTest::addColumn<double>("lat2");
    QTest::addColumn<double>("lon2");
    QTest::addColumn<double>("metres");

    QTest::newRow("0.001 deg of latitude") << 48.0 << 11.0 << 48.001 << 11.0 << 111.1949;
    QTest::newRow("same place") << 48.0 << 11.0 << 48.0 << 11.0 << 0.0;
    QTest::newRow("a degree of longitude on the equator") << 0.0 << 0.0 << 0.0 << 1.0 << 111194.9266;
    QTest::newRow("a degree of longitude at 60 deg") << 60.0 << 0.0 << 60.0 << 1.0 << 55596.9341;
    QTest::newRow("pole to pole") << 90.0 << 0.0 << -90.0 << 0.0 << 20015086.796;
    QTest::newRow("antipodes") << 0.0 << 0.0 << 0.0 << 180.0 << 20015086.796;
}

void TestTrack::distanceTo()
{
    QFETCH(double, lat1);
    QFETCH(double, lon1);
    QFETCH(double, lat2);
    QFETCH(double, lon2);
    QFETCH(double, metres);

    TrackPoint a;
    a.latitude = lat1;
    a.longitude = lon1;
    TrackPoint b;
    b.latitude = lat2;
    b.longitude = lon2;
    QVERIFY2(std::fabs(a.distanceTo(b) - metres) < 1e-3, qPrintable(QString::number(a.distanceTo(b), 'f', 4)));
    QCOMPARE(b.distanceTo(a), a.distanceTo(b));

    // Altitudes play no part.
    a.altitude = 2000.0;
    b.altitude = -20.0;
    QVERIFY(std::fabs(a.distanceTo(b) - metres) < 1e-3);
}

void TestTrack::addPoint_data()
{
    QTest::addColumn<QVector<Fix>>("fixes");
    QTest::addColumn<QString>("accepted");  // one '+' or '-' per fix
    QTest::addColumn<double>("distance");
    QTest::addColumn<int>("movingSeconds");
    QTest::addColumn<double>("ascent");
    QTest::addColumn<int>("lastCounted");  // index into the accepted points, -1: none

    QTest::newRow("first point beyond the accuracy limit")
        << QVector<Fix>{{0, 0, 100, 60}} << "-" << 0.0 << 0 << 0.0 << -1;
    QTest::newRow("first point at the limit sets the reference altitude")
        << QVector<Fix>{{0, 0, 100, 50}, {100, 20, 106, -1}} << "++" << 100.0 << 20 << 6.0 << 1;
    QTest::newRow("first point without accuracy")
        << QVector<Fix>{{0, 0, A, -1}} << "+" << 0.0 << 0 << 0.0 << 0;
    QTest::newRow("later point beyond the limit")
        << QVector<Fix>{{0, 0, A, 5}, {100, 10, A, 50.5}, {100, 20, A, 50}} << "+-+" << 100.0 << 20 << 0.0 << 1;

    QTest::newRow("jitter is measured from the last counted point")
        << QVector<Fix>{{0, -1, A, -1}, {2, -1, A, -1}, {5, -1, A, -1}} << "+++" << 5.0 << 0 << 0.0 << 2;
    QTest::newRow("jitter at exactly 3 m")
        << QVector<Fix>{{0, -1, A, -1}, {3, -1, A, -1}} << "++" << 0.0 << 0 << 0.0 << 0;
    QTest::newRow("jitter at exactly the accuracy")
        << QVector<Fix>{{0, 0, A, 12}, {12, 5, A, -1}, {13, 10, A, 4}} << "+++" << 13.0 << 10 << 0.0 << 2;
    QTest::newRow("accuracy of the counted point widens the threshold")
        << QVector<Fix>{{0, 0, A, 20}, {15, 10, A, -1}, {25, 20, A, -1}} << "+++" << 25.0 << 20 << 0.0 << 2;
    QTest::newRow("accuracy of the new point widens the threshold")
        << QVector<Fix>{{0, 0, A, -1}, {15, 10, A, 20}, {25, 20, A, 4}} << "+++" << 25.0 << 20 << 0.0 << 2;

    QTest::newRow("10 m in 10 s is moving")
        << QVector<Fix>{{0, 0, A, -1}, {10, 10, A, -1}} << "++" << 10.0 << 10 << 0.0 << 1;
    QTest::newRow("slow step adds distance only")
        << QVector<Fix>{{0, 0, A, -1}, {10, 20, A, -1}} << "++" << 10.0 << 0 << 0.0 << 1;
    QTest::newRow("moving time spans the jitter points")
        << QVector<Fix>{{0, 0, A, -1}, {2, 5, A, -1}, {12, 10, A, -1}} << "+++" << 12.0 << 10 << 0.0 << 2;

    QTest::newRow("40 m/s jump is refused")
        << QVector<Fix>{{0, 0, A, -1}, {400, 10, A, -1}} << "+-" << 0.0 << 0 << 0.0 << 0;
    QTest::newRow("20 m/s is accepted")
        << QVector<Fix>{{0, 0, A, -1}, {400, 20, A, -1}} << "++" << 400.0 << 20 << 0.0 << 1;
    QTest::newRow("jump is judged from the last point, a jitter point too")
        << QVector<Fix>{{0, 0, A, -1}, {2, 19, A, -1}, {400, 20, A, -1}} << "++-" << 0.0 << 0 << 0.0 << 0;
    QTest::newRow("jump without times is not tested")
        << QVector<Fix>{{0, 0, A, -1}, {5000, -1, A, -1}} << "++" << 5000.0 << 0 << 0.0 << 1;

    QTest::newRow("earlier than the last point is refused")
        << QVector<Fix>{{0, 10, A, -1}, {10, 5, A, -1}} << "+-" << 0.0 << 0 << 0.0 << 0;
    QTest::newRow("earlier than a jitter point is refused")
        << QVector<Fix>{{0, 0, A, -1}, {2, 10, A, -1}, {10, 5, A, -1}} << "++-" << 0.0 << 0 << 0.0 << 0;
    QTest::newRow("equal time passes and skips the jump test")
        << QVector<Fix>{{0, 10, A, -1}, {400, 10, A, -1}} << "++" << 400.0 << 0 << 0.0 << 1;

    QTest::newRow("an earlier time cannot follow a point without time")
        << QVector<Fix>{{0, 10, A, -1}, {10, -1, A, -1}, {20, 0, A, -1}} << "++-" << 10.0 << 0 << 0.0 << 1;
    QTest::newRow("points without time count distance, no moving time")
        << QVector<Fix>{{0, 0, A, -1}, {10, -1, A, -1}, {30, 20, A, -1}, {40, 30, A, -1}}
        << "++++" << 40.0 << 10 << 0.0 << 3;

    QTest::newRow("ascent hysteresis 100 104 106 101 100.9, then 106")
        << QVector<Fix>{{0, 0, 100, -1}, {10, 10, 104, -1}, {20, 20, 106, -1}, {30, 30, 101, -1},
                        {40, 40, 100.9, -1}, {50, 50, 106, -1}}
        << "++++++" << 50.0 << 50 << 11.1 << 5;
    QTest::newRow("a descent of exactly 5 m keeps the reference")
        << QVector<Fix>{{0, 0, 100, -1}, {10, 10, 95, -1}, {20, 20, 100.1, -1}}
        << "+++" << 20.0 << 20 << 0.0 << 2;
    QTest::newRow("jitter points take no part in the ascent")
        << QVector<Fix>{{0, 0, 100, -1}, {1, 5, 200, -1}, {10, 10, 104, -1}}
        << "+++" << 10.0 << 10 << 0.0 << 2;
    QTest::newRow("first altitude after points without one is the reference")
        << QVector<Fix>{{0, 0, A, -1}, {10, 10, 300, -1}, {20, 20, 304, -1}, {30, 30, 310, -1}}
        << "++++" << 30.0 << 30 << 10.0 << 3;
    QTest::newRow("altitudes no fix holds count as absent: -999, 1.7e308, ...")
        << QVector<Fix>{{0, -1, -999, -1}, {10, -1, 1.7e308, -1}, {20, -1, -999, -1}, {30, -1, 1.7e308, -1}}
        << "++++" << 30.0 << 0 << 0.0 << 3;
    QTest::newRow("altitudes NaN and infinite count as absent")
        << QVector<Fix>{{0, 0, 100, -1}, {10, 10, std::nan(""), -1}, {20, 20, HUGE_VAL, -1}, {30, 30, 106, -1}}
        << "++++" << 30.0 << 30 << 6.0 << 3;
    QTest::newRow("altitude at the bound is a height")
        << QVector<Fix>{{0, 0, 19990, -1}, {10, 10, TrackPoint::kMaxAltitude, -1}}
        << "++" << 10.0 << 10 << 10.0 << 1;
    QTest::newRow("a point without a finite position is refused")
        << QVector<Fix>{{0, -1, A, -1}, {std::nan(""), -1, A, -1}, {HUGE_VAL, -1, A, -1}, {20, -1, A, -1}}
        << "+--+" << 20.0 << 0 << 0.0 << 1;
    QTest::newRow("a counted point without altitude keeps the reference")
        << QVector<Fix>{{0, 0, 100, -1}, {10, 10, A, -1}, {20, 20, 106, -1}}
        << "+++" << 20.0 << 20 << 6.0 << 2;
}

void TestTrack::addPoint()
{
    QFETCH(QVector<Fix>, fixes);
    QFETCH(QString, accepted);
    QFETCH(double, distance);
    QFETCH(int, movingSeconds);
    QFETCH(double, ascent);
    QFETCH(int, lastCounted);

    Track track;
    QList<TrackPoint> kept;
    QString results;
    for (const Fix &f : fixes) {
        const TrackPoint p = pointAt(f);
        const bool ok = track.addPoint(p);
        results += ok ? QLatin1Char('+') : QLatin1Char('-');
        if (ok)
            kept << p;
    }
    QCOMPARE(results, accepted);
    QCOMPARE(track.points().size(), kept.size());
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(track.points().at(i).latitude, kept.at(i).latitude);
    QVERIFY2(std::fabs(track.distance() - distance) < 1e-6, qPrintable(QString::number(track.distance(), 'f', 9)));
    QCOMPARE(track.movingSeconds(), movingSeconds);
    QVERIFY2(std::fabs(track.ascent() - ascent) < 1e-9, qPrintable(QString::number(track.ascent(), 'f', 9)));
    if (lastCounted < 0) {
        QVERIFY(!track.lastCounted().time.isValid());
        QCOMPARE(track.lastCounted().accuracy, -1.0);
    } else {
        const TrackPoint &c = track.lastCounted();
        QCOMPARE(c.latitude, kept.at(lastCounted).latitude);
        QCOMPARE(c.time, kept.at(lastCounted).time);
        QCOMPARE(c.altitude, kept.at(lastCounted).altitude);
        QCOMPARE(c.accuracy, kept.at(lastCounted).accuracy);
    }
}

// 0.8 m/s must be exceeded, not reached.
void TestTrack::exactlyMovingSpeedIsNotMoving()
{
    const TrackPoint origin = pointAt(0, 0);
    const TrackPoint p = pointAt(8.0, 10);
    QCOMPARE(origin.distanceTo(p), 8.0);

    Track track;
    QVERIFY(track.addPoint(origin));
    QVERIFY(track.addPoint(p));
    QCOMPARE(track.distance(), 8.0);
    QCOMPARE(track.movingSeconds(), 0);

    // A hair faster is moving.
    TrackPoint q = p;
    q.latitude = std::nextafter(q.latitude, 1.0);
    while (origin.distanceTo(q) <= 8.0)
        q.latitude = std::nextafter(q.latitude, 1.0);
    Track faster;
    QVERIFY(faster.addPoint(origin));
    QVERIFY(faster.addPoint(q));
    QCOMPARE(faster.movingSeconds(), 10);
}

void TestTrack::refusedPointChangesNothing()
{
    Track track;
    QVERIFY(track.addPoint(pointAt(0, 0, 100, 5)));
    QVERIFY(track.addPoint(pointAt(20, 10, 110, 5)));
    const double distance = track.distance();
    const double ascent = track.ascent();

    const QList<TrackPoint> refused{pointAt(30, 20, 200, 51), pointAt(30, 5, 200, 5), pointAt(1000, 20, 200, 5)};
    for (const TrackPoint &p : refused) {
        QVERIFY(!track.addPoint(p));
        QCOMPARE(track.points().size(), 2);
        QCOMPARE(track.distance(), distance);
        QCOMPARE(track.ascent(), ascent);
        QCOMPARE(track.movingSeconds(), 10);
        QCOMPARE(track.lastCounted().latitude, track.points().last().latitude);
    }
}

void TestTrack::durationAndAverageSpeed()
{
    Track track;
    QVERIFY(track.addPoint(pointAt(0, 0)));
    QCOMPARE(track.duration(), 0);
    QCOMPARE(track.firstTime(), kStart);
    QVERIFY(track.addPoint(pointAt(100, 20)));  // 5 m/s
    QVERIFY(track.addPoint(pointAt(104, 100))); // still, jitter
    QVERIFY(track.addPoint(pointAt(110, 200))); // 10 m in 180 s: not moving
    QCOMPARE(track.duration(), 200);
    QCOMPARE(track.movingSeconds(), 20);
    QVERIFY(std::fabs(track.averageSpeed() - 110.0 / 20.0) < 1e-9);

    // The last point without time leaves no duration.
    QVERIFY(track.addPoint(pointAt(200, -1)));
    QCOMPARE(track.duration(), 0);

    // A first point without time: no first time, no duration.
    Track untimed;
    QVERIFY(untimed.addPoint(pointAt(0, -1)));
    QVERIFY(untimed.addPoint(pointAt(100, 20)));
    QVERIFY(!untimed.firstTime().isValid());
    QCOMPARE(untimed.duration(), 0);
    QCOMPARE(untimed.averageSpeed(), 0.0);
}

void TestTrack::clearRestoresDefaults()
{
    Track track;
    QVERIFY(track.addPoint(pointAt(0, 0, 100, 5)));
    QVERIFY(track.addPoint(pointAt(100, 10, 120, 5)));
    QVERIFY(track.ascent() > 0);
    track.clear();
    QVERIFY(track.points().isEmpty());
    QCOMPARE(track.distance(), 0.0);
    QCOMPARE(track.ascent(), 0.0);
    QCOMPARE(track.movingSeconds(), 0);
    QVERIFY(!track.lastCounted().time.isValid());

    // The old reference altitude is gone: a new track starts its own.
    QVERIFY(track.addPoint(pointAt(0, 0, 500, 5)));
    QVERIFY(track.addPoint(pointAt(100, 10, 504, 5)));
    QCOMPARE(track.ascent(), 0.0);
}

VANTEL_TEST_CORE_MAIN(TestTrack)

#include "tst_track.moc"
