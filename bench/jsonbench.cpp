// Reading and writing a service answer of about 1 MB with Json, side by side
// with QJsonDocument on the same bytes and the same variant tree.
//
//   build/bench/jsonbench [repetitions]
#include "benchtiming.h"
#include "json.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

namespace {
constexpr int kRides = 950;         // about 1 MB of answer text
constexpr int kPointsPerRide = 12;  // a short preview track per ride
constexpr int kDefaultRepetitions = 30;

const char *const kTitles[] = {"Morgenrunde zum Büro", "Feierabend über den Hügel", "Einkauf", "Ausflug an den See",
                               "Regenfahrt 🌧", "Tour de Suisse romande: Genève → Lausanne", "Schulweg",
                               "Weekend ride with friends", "Köln–Düsseldorf", "Łódź city loop"};
const char *const kNames[] = {"Jürgen", "Anaïs", "Søren", "Zoë", "Björn", "Chloé", "Dvořák", "Marta", "Ülkü", "Émile"};

// A dashboard-like answer: a status, the user with statistics, a list of
// rides with texts, numbers and nested objects, and news items.
QVariant answer()
{
    QRandomGenerator random(42);
    QVariantList rides;
    for (int i = 0; i < kRides; ++i) {
        QVariantList track;
        double lat = 47.0 + random.bounded(1.0), lon = 8.0 + random.bounded(1.0);
        for (int p = 0; p < kPointsPerRide; ++p) {
            lat += random.bounded(0.002) - 0.001;
            lon += random.bounded(0.002) - 0.001;
            track << QVariantMap{{"lat", lat}, {"lon", lon}, {"alt", qlonglong(400 + random.bounded(300))}};
        }
        QVariantMap ride{
            {"id", qlonglong(1000000 + i)},
            {"title", QString::fromUtf8(kTitles[random.bounded(10)])},
            {"note", QStringLiteral("Gefahren mit %1, \"schönes\" Wetter\nKette geölt.")
                         .arg(QString::fromUtf8(kNames[random.bounded(10)]))},
            {"start", QStringLiteral("2024-%1-%2T07:%3:00Z").arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                          .arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'))},
            {"distance", qlonglong(random.bounded(80000))},
            {"ascent", random.bounded(1500.0)},
            {"movingSeconds", qlonglong(random.bounded(14400))},
            {"averageSpeed", random.bounded(9.0)},
            {"manual", random.bounded(2) == 0},
            {"remoteId", i % 7 ? QVariant(qlonglong(50000 + i)) : QVariant()},
            {"bike", QVariantMap{{"id", qlonglong(i % 3)}, {"name", QStringLiteral("Rennrad %1").arg(i % 3)},
                                 {"type", "road"}}},
            {"preview", track},
        };
        rides << ride;
    }
    QVariantList news;
    for (int i = 0; i < 40; ++i)
        news << QVariantMap{{"id", qlonglong(i)}, {"title", QStringLiteral("Neuigkeit Nr. %1: Straßenfest").arg(i)},
                            {"body", QString::fromUtf8("Am Wochenende fährt die ganze Stadt Rad. Kommt vorbei! ").repeated(4)}};
    const QVariantMap user{{"id", qlonglong(4711)}, {"name", QString::fromUtf8("Jürgen Müller")},
                           {"seasonDistance", 1234567.5}, {"rank", qlonglong(17)}, {"api_token", "0123456789abcdef"}};
    return QVariantMap{{"status", "ok"},
                       {"data", QVariantMap{{"user", user}, {"rides", rides}, {"news", news}}}};
}

void report(const char *what, double ms, double megabytes)
{
    std::printf("%-46s %8.2f ms  %7.1f MB/s\n", what, ms, megabytes / (ms / 1000.0));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRepetitions;

    const QVariant tree = answer();
    // The same bytes for both readers, from the neutral writer.
    const QByteArray text = QJsonDocument::fromVariant(tree).toJson(QJsonDocument::Compact);
    const double megabytes = text.size() / 1e6;
    std::printf("answer: %d bytes, %d rides; best of %d runs\n\n", int(text.size()), kRides, repetitions);

    // Both readers must see the same tree, or the comparison means nothing.
    QString error;
    const QVariant ours = Json::parse(text, &error);
    if (!error.isNull() || Json::serialize(ours) != Json::serialize(QJsonDocument::fromJson(text).toVariant())) {
        std::printf("the readers disagree: %s\n", qPrintable(error));
        return 2;
    }

    volatile int sink = 0;
    const double parseOurs = bestMs(repetitions, [&] { sink = sink + Json::parse(text).toMap().size(); });
    const double parseQt = bestMs(repetitions, [&] {
        sink = sink + QJsonDocument::fromJson(text).toVariant().toMap().size();
    });
    const double writeOurs = bestMs(repetitions, [&] { sink = sink + Json::serialize(tree).size(); });
    const double writeQt = bestMs(repetitions, [&] {
        sink = sink + QJsonDocument::fromVariant(tree).toJson(QJsonDocument::Compact).size();
    });
    const QJsonDocument document = QJsonDocument::fromVariant(tree);
    const double writeQtDocument = bestMs(repetitions, [&] {
        sink = sink + document.toJson(QJsonDocument::Compact).size();
    });

    report("read   Json::parse", parseOurs, megabytes);
    report("read   QJsonDocument::fromJson().toVariant()", parseQt, megabytes);
    report("write  Json::serialize", writeOurs, megabytes);
    report("write  QJsonDocument::fromVariant().toJson()", writeQt, megabytes);
    report("write  QJsonDocument::toJson() alone", writeQtDocument, megabytes);
    std::printf("\nread: %.2fx, write: %.2fx the speed of QJsonDocument (from the variant tree)\n",
                parseQt / parseOurs, writeQt / writeOurs);

    const bool met = parseOurs <= parseQt && writeOurs <= writeQt;
    std::printf("target (at least as fast on both): %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
