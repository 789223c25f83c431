// Start-up cost of the ride store: constructing it over a folder of ride
// files, beside a plain read of the same files in the same run; and one read
// of the totals that the scene binds, as a share of the construction.
//
//   ridestorebench [rides] [rounds]

#include "benchtiming.h"
#include "json.h"
#include "ride.h"
#include "ridestore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {
constexpr int kDefaultRides = 2000;
constexpr int kDefaultRepetitions = 15;

// A fixed seed, so every run writes the same rides. Each start is a random whole hour within about
// three years, plus i seconds. For example, hour 10 with i = 5 starts 36,005 s after `first`.
// While count stays below 3600, no two starts coincide.
void writeRides(const QString &dir, int count)
{
    QDir().mkpath(dir);
    QRandomGenerator random(20240603);
    const QDateTime first(QDate(2022, 1, 1), QTime(6, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        Ride ride;
        // Three seasons of rides, in no particular file order.
        ride.start = first.addSecs(qint64(random.bounded(3 * 365 * 24)) * 3600 + i);
        ride.id = rideFileId(ride.start);
        ride.distance = 1000.0 + random.bounded(80000.0);
        ride.ascent = random.bounded(900.0);
        ride.movingSeconds = random.bounded(10000);
        ride.totalSeconds = ride.movingSeconds + random.bounded(3000);
        ride.title = QStringLiteral("Fahrt %1").arg(i);
        ride.bike = QStringLiteral("Renner");
        ride.note = QStringLiteral("Gegenwind auf dem Rückweg");
        // Rides 0, 3, 6 and so on stay pending with remoteId 0, so that pendingCount has something
        // to count.
        ride.uploaded = i % 3 != 0;
        ride.remoteId = ride.uploaded ? 100000 + i : 0;
        QFile file(dir + QLatin1Char('/') + ride.id + QStringLiteral(".json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(Json::serialize(ride.toMap())) < 0)
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
}

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Points the app data location into the temporary folder, so that writeRides and every
    // RideStore below resolve the same rides folder.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("harbour-vantel"));
    app.setApplicationName(QStringLiteral("harbour-vantel"));
    const QStringList args = app.arguments();
    // A non-numeric argument gives 0 from toInt, which the check below rejects.
    const int rides = args.size() > 1 ? args.at(1).toInt() : kDefaultRides;
    const int repetitions = args.size() > 2 ? args.at(2).toInt() : kDefaultRepetitions;
    if (rides <= 0 || repetitions <= 0) {
        std::fprintf(stderr, "usage: ridestorebench [rides] [rounds]\n");
        return 2;
    }

    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rides");
    writeRides(dir, rides);

    qint64 bytes = 0;
    // The reference pass: list the .json files by name and read each one whole. bytes is reset
    // each call, so it reports a single pass.
    const auto plainRead = [&] {
        bytes = 0;
        const QDir folder(dir);
        for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll().size();
        }
    };
    int rows = 0;
    // A fresh store on each call, so every round pays the full load. rows keeps the count to show
    // that all files were taken in.
    const auto construct = [&] {
        RideStore store;
        rows = store.count();
    };
    // Built once outside the timing, so the totals lambda measures only the four reads. Writing to
    // the volatile sink keeps the reads from being optimised away.
    RideStore store;
    volatile double sink = 0.0;
    const auto totals = [&] {
        sink = sink + store.pendingCount() + store.totalDistance() + store.todayDistance() + store.seasonDistance();
    };
    // Plain read first, construction second. The printout gives the construction as a multiple of
    // the read.
    const SideBySide startUp = sideBySide(repetitions, plainRead, construct);
    // Construction is the reference here, so the ratio is the share of one totals read in a
    // construction, printed as a percentage.
    const SideBySide reading = sideBySide(repetitions, construct, totals);

    // bytes and rows hold the values from the last call of their lambdas.
    std::printf("ride files: %d (%lld bytes), rows loaded: %d; medians of %d rounds, spread of the ratio in brackets\n",
                rides, bytes, rows, repetitions);
    std::printf("plain read of the files:     %8.2f ms\n", startUp.firstMs);
    std::printf("RideStore construction:      %8.2f ms  %.2fx the plain read (%.2f-%.2f)\n", startUp.secondMs,
                startUp.ratio, startUp.lowestRatio, startUp.highestRatio);
    std::printf("one read of the four totals: %8.2f ms  %.2f %% of the construction "
                "(%.2f-%.2f %%; target: at most 5 %%)\n",
                reading.secondMs, 100.0 * reading.ratio, 100.0 * reading.lowestRatio, 100.0 * reading.highestRatio);
    return 0;
}
