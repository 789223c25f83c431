// Loading a long ride's GPX file against a bare XML pass over the same bytes,
// and the cost of Track::addPoint per point.
//
//   build/bench/gpxbench [rounds]
#include "benchtiming.h"
#include "track.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {
constexpr int kPoints = 10 * 3600;   // ten hours, one fix a second
constexpr int kDefaultRounds = 10;
constexpr double kMetresPerDegree = 111194.92664455873;

// A ride at 4 to 8 m/s along a winding road over rolling hills.
QList<TrackPoint> ride()
{
    QList<TrackPoint> points;
    points.reserve(kPoints);
    const QDateTime start(QDate(2024, 6, 21), QTime(5, 0, 0), Qt::UTC);
    double lat = 47.3, lon = 8.5, heading = 0.0;
    for (int i = 0; i < kPoints; ++i) {
        const double speed = 6.0 + 2.0 * std::sin(i / 97.0);
        heading += 0.02 * std::sin(i / 13.0);
        lat += speed * std::cos(heading) / kMetresPerDegree;
        lon += speed * std::sin(heading) / (kMetresPerDegree * std::cos(lat * M_PI / 180.0));
        TrackPoint p;
        p.latitude = lat;
        p.longitude = lon;
        p.altitude = 450.0 + 120.0 * std::sin(i / 900.0) + 3.0 * std::sin(i / 7.0);
        p.accuracy = 3.0 + (i % 17);
        p.speed = speed;
        p.time = start.addSecs(i);
        points << p;
    }
    return points;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRounds;

    const QList<TrackPoint> points = ride();
    Track track;
    for (const TrackPoint &p : points)
        track.addPoint(p);
    const QByteArray gpx = track.toGpx(QStringLiteral("Ten hours"));

    int tokens = 0;
    const auto bare = [&] {
        QXmlStreamReader xml(gpx);
        tokens = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            ++tokens;
        }
    };
    int loadedPoints = 0;
    const auto load = [&] {
        Track loaded;
        loaded.loadGpx(gpx, nullptr);
        loadedPoints = loaded.points().size();
    };
    const SideBySide loading = sideBySide(rounds, bare, load);
    const double add = bestMs(rounds, [&] {
        Track t;
        for (const TrackPoint &p : points)
            t.addPoint(p);
    });
    const double write = bestMs(rounds, [&] { (void)track.toGpx(QStringLiteral("Ten hours")); });

    std::printf("points: %d written, %d loaded; file %.1f MB, %d XML tokens\n", track.points().size(), loadedPoints,
                gpx.size() / 1e6, tokens);
    std::printf("medians of %d rounds, spread of the ratio in brackets:\n", rounds);
    std::printf("bare QXmlStreamReader pass: %8.1f ms\n", loading.firstMs);
    std::printf("Track::loadGpx:             %8.1f ms  %.2fx the bare pass (%.2f-%.2f; target: within 2x)\n",
                loading.secondMs, loading.ratio, loading.lowestRatio, loading.highestRatio);
    std::printf("best of %d runs:\n", rounds);
    std::printf("Track::toGpx:               %8.1f ms\n", write);
    std::printf("Track::addPoint:            %8.1f ms  (%.0f ns per point)\n", add, add * 1e6 / points.size());
    // A report, not a test: a busy machine must not make it fail.
    return loadedPoints == track.points().size() ? 0 : 1;
}
