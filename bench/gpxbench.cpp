// Loading a long ride's GPX file against a bare XML pass over the same bytes,
// and the cost of Track::addPoint per point.
//
//   build/bench/gpxbench [rounds]
#include "benchtiming.h"
#include "sampleride.h"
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
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRounds;

    const QList<TrackPoint> points = sampleRide(kPoints);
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
