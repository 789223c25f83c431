// Reading and writing JSON with Json, side by side with QJsonDocument on the
// same bytes and the same variant tree: a service answer of about 1 MB, and
// the shapes that are hardest for a reader: long strings made mostly of
// escapes, and one object with very many keys.
//
//   build/bench/jsonbench [rounds]
#include "benchtiming.h"
#include "json.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <QVector>

#include <algorithm>
#include <cstdio>

namespace {
constexpr int kRides = 950;         // about 1 MB of answer text
constexpr int kPointsPerRide = 12;  // a short preview track per ride
constexpr int kDefaultRounds = 30;
constexpr int kLongStringBytes = 10 * 1000 * 1000;
constexpr int kWideObjectKeys = 100000;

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

// One JSON string of about `bytes` bytes inside an array (QJsonDocument
// reads only arrays and objects at the top), made of `piece` repeated.
QByteArray longString(const QByteArray &piece, int bytes)
{
    return "[\"" + piece.repeated(std::max(1, bytes / int(piece.size()))) + "\"]";
}

// Share of the bytes of `piece` that belong to escapes.
double escapeShare(const QByteArray &piece)
{
    int escaped = 0;
    for (int i = 0; i < piece.size(); ++i) {
        if (piece.at(i) != '\\')
            continue;
        const int length = piece.at(i + 1) == 'u' ? 6 : 2;
        escaped += length;
        i += length - 1;
    }
    return 100.0 * escaped / piece.size();
}

// One object with `keys` keys, written in `shuffled` or ascending order.
QByteArray wideObject(int keys, bool shuffled)
{
    QVector<int> order(keys);
    for (int i = 0; i < keys; ++i)
        order[i] = i;
    if (shuffled)
        std::shuffle(order.begin(), order.end(), QRandomGenerator(7));
    QByteArray text("{");
    for (int i = 0; i < keys; ++i) {
        if (i)
            text += ',';
        text += "\"key" + QByteArray::number(order[i]).rightJustified(6, '0') + "\":" + QByteArray::number(i);
    }
    return text + '}';
}

void printHeader()
{
    std::printf("%-36s %9s %10s %10s   %s\n", "", "MB", "Json ms", "Qt ms", "Json's speed, x QJsonDocument's");
}

void printRow(const char *what, double megabytes, const SideBySide &times)
{
    std::printf("%-36s %9.2f %10.2f %10.2f   %.2fx (%.2f-%.2f)\n", what, megabytes, times.firstMs,
                times.secondMs, times.ratio, times.lowestRatio, times.highestRatio);
}

// Reads text with both readers, round by round; false when they disagree.
bool compareRead(const char *what, const QByteArray &text, int rounds)
{
    QString error;
    const QVariant ours = Json::parse(text, &error);
    if (!error.isNull() || Json::serialize(ours) != Json::serialize(QJsonDocument::fromJson(text).toVariant())) {
        std::printf("%s: the readers disagree: %s\n", what, qPrintable(error));
        return false;
    }
    volatile int sink = 0;
    const SideBySide times = sideBySide(
        rounds, [&] { sink = sink + Json::parse(text).userType(); },
        [&] { sink = sink + QJsonDocument::fromJson(text).toVariant().userType(); });
    printRow(what, text.size() / 1e6, times);
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRounds;

    const QVariant tree = answer();
    // The same bytes for both readers, from the neutral writer.
    const QByteArray text = QJsonDocument::fromVariant(tree).toJson(QJsonDocument::Compact);
    // About four fifths and about half of the bytes in escapes.
    const QByteArray mostlyEscapes = "abcdefg\\u00e9\\n\\u00fc\\t\\u00df\\\"\\u00e4";
    const QByteArray someEscapes = "Gr\xC3\xBC\xC3\x9F" "e K\xC3\xB6ln \\\"\\n\\u00e9\\t";
    std::printf("medians of %d rounds, each timing Json and then QJsonDocument; spread of the ratio in brackets\n\n",
                rounds);
    printHeader();

    bool agree = compareRead("read  answer, 950 rides", text, rounds);
    char label[64];
    std::snprintf(label, sizeof label, "read  string, %.0f %% escapes", escapeShare(mostlyEscapes));
    agree = compareRead(label, longString(mostlyEscapes, kLongStringBytes), std::max(1, rounds / 4)) && agree;
    std::snprintf(label, sizeof label, "read  string, %.0f %% escapes", escapeShare(someEscapes));
    agree = compareRead(label, longString(someEscapes, kLongStringBytes), std::max(1, rounds / 4)) && agree;
    agree = compareRead("read  object, 100,000 keys in order", wideObject(kWideObjectKeys, false), rounds) && agree;
    agree = compareRead("read  object, 100,000 keys shuffled", wideObject(kWideObjectKeys, true), rounds) && agree;

    volatile int sink = 0;
    const SideBySide write = sideBySide(
        rounds, [&] { sink = sink + Json::serialize(tree).size(); },
        [&] { sink = sink + QJsonDocument::fromVariant(tree).toJson(QJsonDocument::Compact).size(); });
    printRow("write answer, from the variant tree", text.size() / 1e6, write);
    const QJsonDocument document = QJsonDocument::fromVariant(tree);
    const double writeDocument = bestMs(rounds, [&] {
        sink = sink + document.toJson(QJsonDocument::Compact).size();
    });
    std::printf("%-36s %9s %10s %10.2f   (best of %d)\n", "write answer, toJson() of a document", "", "",
                writeDocument, rounds);
    // Timing never fails the program; only a disagreement of the readers does.
    return agree ? 0 : 2;
}
