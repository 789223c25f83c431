/*
 * Drives the places part of Api through ApiFixture's recording transport. It checks how
 * normalisePoi flattens one place record, what fetchPois and collectHere send, and how a places
 * answer fills poiRoutes and pois. It then checks how a collect answer is measured against the
 * last asked position and reported with one markasfound PUT per place, how the markasfound answer
 * sets poiMessage and refetches, and the distance helper. Every test builds its own ApiFixture, so
 * nothing carries over between tests.
 */
#include "apifixture.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QtTest>

// Places along challenge routes: the normalised records, the routes,
// collecting at a position, reporting places found and distances.
class TestApiPois : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs each slot ending in _data with the slot of the same name without it, and runs
    // that slot once per row.
    void normalise_data();
    void normalise();
    void fetchPois();
    void poisAnswer();
    void collectBoundary_data();
    void collectBoundary();
    void collectAnswer_data();
    void collectAnswer();
    void collectMeasuresFromTheLastPosition();
    void collectPositionSetBeforeSending();
    void refusedCollectChangesNothing();
    void markFound();
    void foundAnswer_data();
    void foundAnswer();
    void metresBetween_data();
    void metresBetween();
};

namespace {
// Collect position of the collect tests, and places around it. One
// thousandth of a degree of latitude is about 111.19 m.
constexpr double kLatitude = 10.5;
// Coordinates in the place records are written longitude first, so the "point" row below puts this
// value before kLatitude.
constexpr double kLongitude = 20.25;

// %1 receives the names of the offered places judged too far, joined with ", ", as the "two far"
// row shows with "B, C".
const QByteArray kFarAway = "Der Dienst bot einen Ort an, der weit weg liegt (%1) – nichts eingetragen.";
}

void TestApiPois::normalise_data()
{
    QTest::addColumn<QByteArray>("poi");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("expected");

    // Geometry is folded into flat latitude and longitude values and then removed. Unknown keys
    // such as "extra" pass through, routeName comes from the route argument, and collected
    // defaults to false.
    QTest::newRow("point")
        << QByteArray(R"({"id":3,"name":"Brunnen","extra":[1],"geometry":{"type":"Point","coordinates":[20.25,10.5]}})")
        << "Nordroute"
        << QByteArray(R"({"collected":false,"extra":[1],"hasPosition":true,"id":3,"latitude":10.5,"longitude":20.25,)"
                      R"("name":"Brunnen","routeName":"Nordroute"})");
    // A single coordinate is no position: hasPosition stays false, and latitude and longitude are
    // the number 0 rather than absent.
    QTest::newRow("one coordinate") << QByteArray(R"({"id":3,"geometry":{"coordinates":[20.25]}})") << QString()
                                    << QByteArray(R"({"collected":false,"hasPosition":false,"id":3,"latitude":0,)"
                                                  R"("longitude":0,"routeName":""})");
    QTest::newRow("no geometry") << QByteArray(R"({"id":3})") << QString()
                                 << QByteArray(R"({"collected":false,"hasPosition":false,"id":3,"latitude":0,)"
                                               R"("longitude":0,"routeName":""})");
    // A geometry that is a list instead of an object gives no position and is still removed.
    QTest::newRow("geometry no object") << QByteArray(R"({"geometry":[[1,2]]})") << QString()
                                        << QByteArray(R"({"collected":false,"hasPosition":false,"latitude":0,)"
                                                      R"("longitude":0,"routeName":""})");
    // Only the first two coordinates are read; a third value leaves no trace in the result.
    QTest::newRow("three coordinates") << QByteArray(R"({"geometry":{"coordinates":[1.5,2.5,300]}})") << "R"
                                       << QByteArray(R"({"collected":false,"hasPosition":true,"latitude":2.5,)"
                                                     R"("longitude":1.5,"routeName":"R"})");
    // Two entries are enough for hasPosition to be true even when one of them is not a number;
    // that one becomes 0.
    QTest::newRow("coordinate no number") << QByteArray(R"({"geometry":{"coordinates":["east",-2.5]}})") << QString()
                                          << QByteArray(R"({"collected":false,"hasPosition":true,"latitude":-2.5,)"
                                                        R"("longitude":0,"routeName":""})");
    // The keys the normaliser writes win over the same keys in the input, so latitude 99 becomes 0
    // and the text values of hasPosition and collected become booleans.
    QTest::newRow("own keys replaced")
        << QByteArray(R"({"latitude":99,"hasPosition":"yes","routeName":"x","collected":"x"})") << "R"
        << QByteArray(R"({"collected":false,"hasPosition":false,"latitude":0,"longitude":0,"routeName":"R"})");
    // The singleAlreadyCollected flag alone marks the place as collected, even when collectedAt is
    // null; both input keys stay in the result.
    QTest::newRow("collected by flag")
        << QByteArray(R"({"singleAlreadyCollected":true,"collectedAt":null})") << QString()
        << QByteArray(R"({"collected":true,"collectedAt":null,"hasPosition":false,"latitude":0,"longitude":0,)"
                      R"("routeName":"","singleAlreadyCollected":true})");
    // A non-empty collectedAt marks the place as collected even when the flag is false.
    QTest::newRow("collected at a time")
        << QByteArray(R"({"singleAlreadyCollected":false,"collectedAt":"2024-05-01 10:00:00"})") << QString()
        << QByteArray(R"({"collected":true,"collectedAt":"2024-05-01 10:00:00","hasPosition":false,"latitude":0,)"
                      R"("longitude":0,"routeName":"","singleAlreadyCollected":false})");
    // A null collectedAt does not count as collected.
    QTest::newRow("collected at null") << QByteArray(R"({"collectedAt":null})") << QString()
                                       << QByteArray(R"({"collected":false,"collectedAt":null,"hasPosition":false,)"
                                                     R"("latitude":0,"longitude":0,"routeName":""})");
    // An empty collectedAt text does not count as collected either.
    QTest::newRow("collected at empty") << QByteArray(R"({"collectedAt":""})") << QString()
                                        << QByteArray(R"({"collected":false,"collectedAt":"","hasPosition":false,)"
                                                      R"("latitude":0,"longitude":0,"routeName":""})");
}

void TestApiPois::normalise()
{
    QFETCH(QByteArray, poi);
    QFETCH(QString, route);
    QFETCH(QByteArray, expected);

    // The input text is parsed into a map first, because normalisePoi works on maps and not on raw
    // JSON.
    const QVariantMap result = normalisePoi(ApiFixture::json(poi).toMap(), route);
    QCOMPARE(result, ApiFixture::json(expected).toMap());
    // Map equality compares QVariants and can convert between types, so these checks pin each
    // written value to its exact type.
    QCOMPARE(result.value("latitude").type(), QVariant::Double);
    QCOMPARE(result.value("longitude").type(), QVariant::Double);
    QCOMPARE(result.value("hasPosition").type(), QVariant::Bool);
    QCOMPARE(result.value("collected").type(), QVariant::Bool);
    // Geometry must be gone even in rows where it gave no position.
    QVERIFY(!result.contains("geometry"));
}

void TestApiPois::fetchPois()
{
    ApiFixture f;
    // An id of 0 sends nothing and does not replace the remembered challenge id.
    f.api.fetchPois(0);
    QVERIFY(f.http->requests.isEmpty());
    QCOMPARE(ApiTestAccess::poiChallengeId(f.api), 0LL);

    f.api.fetchPois(7);
    QCOMPARE(f.sent(), QStringList{"GET /pois?challengeId=7"});
    QVERIFY(f.lastBody().isEmpty());
    QCOMPARE(ApiTestAccess::poiChallengeId(f.api), 7LL);
    // The pending entry of the request keeps its own challenge id, so the answer can be tied to
    // the challenge it was asked for.
    QCOMPARE(ApiTestAccess::pending(f.api).value(f.http->requests.last().tag).challengeId, 7LL);

    // While signed out no request leaves, and the remembered id stays at the last sent one.
    f.signOut();
    f.api.fetchPois(8);
    QCOMPARE(f.http->requests.size(), 1);
    QCOMPARE(ApiTestAccess::poiChallengeId(f.api), 7LL);
}

void TestApiPois::poisAnswer()
{
    ApiFixture f;
    // A collect whose answer offers nothing leaves a non-empty poiMessage; the places answer below
    // must clear it.
    f.api.collectHere(kLatitude, kLongitude);
    QVERIFY(f.accept("GET /pois/collect?found=false&boundary=[10.500000,20.250000],[10.500000,20.250000]", "{}"));
    QVERIFY(!f.api.property("poiMessage").toString().isEmpty());

    QSignalSpy changed(&f.api, &Api::poisChanged);
    f.api.fetchPois(7);
    // Only the request for 7 is answered, yet the remembered id keeps following the latest call,
    // 9.
    f.api.fetchPois(9); // answered first below; the id of the last request stays
    // The first route holds one place with coordinates and one collected by time. The second route
    // has no id, no description and a pois value that is not a list, and one place sits at top
    // level outside any route.
    QVERIFY(f.accept("GET /pois?challengeId=7", R"({
        "routes":[{"id":1,"name":"Nord","description":"am Fluss","pois":[
                    {"id":10,"name":"A","geometry":{"coordinates":[20.25,10.5]}},
                    {"id":11,"name":"B","collectedAt":"2024-05-01 10:00:00"}]},
                  {"name":"Ohne","pois":"none"}],
        "pois":[{"id":12,"name":"C"}]})"));

    // A places answer emits poisChanged exactly once, however many routes it carries.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.api.property("poiMessage").toString(), QString());
    QCOMPARE(ApiTestAccess::poiChallengeId(f.api), 9LL);

    const QVariantList routes = f.api.property("poiRoutes").toList();
    QCOMPARE(routes.size(), 2);
    const QVariantMap nord = routes.at(0).toMap();
    // The route record is rebuilt with exactly these keys, listed here in QVariantMap's sorted
    // order; count is the number of places on the route.
    QCOMPARE(nord.keys(), (QStringList{"count", "description", "id", "name", "pois"}));
    QCOMPARE(nord.value("count"), QVariant(2));
    QCOMPARE(nord.value("description").toString(), QStringLiteral("am Fluss"));
    const QVariantMap without = routes.at(1).toMap();
    // A route without id or description still gets both keys, holding null values rather than
    // leaving them out.
    QVERIFY(without.contains("id") && without.value("id").isNull());
    QVERIFY(without.contains("description") && without.value("description").isNull());
    QCOMPARE(without.value("count"), QVariant(0));
    // Serialised, the second route shows the nulls and an empty pois list, because the non-list
    // "none" was replaced.
    QCOMPARE(Json::serialize(without), QByteArray(R"({"count":0,"description":null,"id":null,"name":"Ohne","pois":[]})"));

    const QVariantList pois = f.api.property("pois").toList();
    QCOMPARE(pois.size(), 3);
    // The flat list starts with the route places, equal to the normalised entries inside the
    // route, followed by the top-level place.
    QCOMPARE(pois.at(0), nord.value("pois").toList().at(0));
    QCOMPARE(pois.at(1), nord.value("pois").toList().at(1));
    QStringList summary;
    for (const QVariant &p : pois) {
        const QVariantMap m = p.toMap();
        summary << QStringLiteral("%1 %2 %3 %4")
                       .arg(m.value("name").toString(), m.value("routeName").toString(),
                            m.value("hasPosition").toString(), m.value("collected").toString());
    }
    // The top-level place has an empty route name, hence the double space. B counts as collected
    // through its collectedAt but has no position.
    QCOMPARE(summary, (QStringList{"A Nord true false", "B Nord false true", "C  false false"}));
}

void TestApiPois::collectBoundary_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QString>("boundary");

    // The boundary repeats the one position twice, each value printed with six decimals, latitude
    // before longitude.
    QTest::newRow("positive") << 10.5 << 20.25 << "[10.500000,20.250000],[10.500000,20.250000]";
    QTest::newRow("negative") << -0.5 << -1.25 << "[-0.500000,-1.250000],[-0.500000,-1.250000]";
    // Six decimals round half up: 48.1234567 becomes 48.123457 and 11.0000004 becomes 11.000000.
    QTest::newRow("rounded") << 48.1234567 << 11.0000004 << "[48.123457,11.000000],[48.123457,11.000000]";
    // Rounding can carry into the integer part: 89.9999999 is printed as 90.000000, while
    // -179.9999994 keeps -179.999999.
    QTest::newRow("large") << 89.9999999 << -179.9999994 << "[90.000000,-179.999999],[90.000000,-179.999999]";
}

void TestApiPois::collectBoundary()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QString, boundary);

    ApiFixture f;
    f.api.collectHere(latitude, longitude);
    QCOMPARE(f.sent(), QStringList{QStringLiteral("GET /pois/collect?found=false&boundary=") + boundary});
    QVERIFY(f.lastBody().isEmpty());
    // The position itself is kept unrounded, because the answer is later measured from it.
    QCOMPARE(ApiTestAccess::collectLatitude(f.api), latitude);
    QCOMPARE(ApiTestAccess::collectLongitude(f.api), longitude);

    // Signed out, collectHere sends nothing and keeps the previously stored position.
    f.signOut();
    f.api.collectHere(1.0, 2.0);
    QCOMPARE(f.http->requests.size(), 1);
    QCOMPARE(ApiTestAccess::collectLatitude(f.api), latitude);
}

void TestApiPois::collectAnswer_data()
{
    QTest::addColumn<QByteArray>("known");  // data of a places answer before; empty: none
    QTest::addColumn<QByteArray>("offers"); // data.pois of the collect answer
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<int>>("found"); // place ids reported found, in order

    // A default QByteArray is empty, which collectAnswer reads as "no places answer before the
    // collect".
    const QByteArray none;
    // An empty offer list ends in the "nothing in reach" message and reports nothing.
    QTest::newRow("no offer") << none << QByteArray("[]") << "Kein Ort in Reichweite" << QList<int>{};
    // An offers value that is an object rather than a list counts as no offer at all.
    QTest::newRow("offers no list") << none << QByteArray(R"({"id":1})") << "Kein Ort in Reichweite" << QList<int>{};
    // Six offers are refused as a whole: the message gives the count and no place is reported.
    QTest::newRow("six offers")
        << none << QByteArray(R"([{"id":1},{"id":2},{"id":3},{"id":4},{"id":5},{"id":6}])")
        << "6 Orte auf einmal angeboten – das sieht nicht nach einem Ort vor der Nase aus, es wurde nichts eingetragen."
        << QList<int>{};
    // Five offers are still accepted. Each place is reported on its own in offer order, and the
    // message joins the names with ", ".
    QTest::newRow("five offers") << none
                                 << QByteArray(R"([{"id":1,"name":"A"},{"id":2,"name":"B"},{"id":3,"name":"C"},)"
                                               R"({"id":4,"name":"D"},{"id":5,"name":"E"}])")
                                 << "A, B, C, D, E" << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("at the position")
        << none << QByteArray(R"([{"id":1,"name":"A","geometry":{"coordinates":[20.25,10.5]}}])") << "A"
        << QList<int>{1};
    // 0.00899 degrees of latitude times about 111.19 m per thousandth is about 999.6 m, just
    // inside the limit.
    QTest::newRow("999.6 m is near")
        << none << QByteArray(R"([{"id":1,"name":"A","geometry":{"coordinates":[20.25,10.50899]}}])") << "A"
        << QList<int>{1};
    // 0.009 degrees is about 1000.75 m, just over the limit, so only the far-away message appears.
    QTest::newRow("1000.75 m is far")
        << none << QByteArray(R"([{"id":2,"name":"B","geometry":{"coordinates":[20.25,10.509]}}])")
        << QString::fromUtf8(kFarAway).arg("B") << QList<int>{};
    // 0.01 degree south and 0.01 degree west is well over a kilometre, so it is far even though
    // each step alone is small.
    QTest::newRow("far to the south west")
        << none << QByteArray(R"([{"id":2,"name":"B","geometry":{"coordinates":[20.24,10.49]}}])")
        << QString::fromUtf8(kFarAway).arg("B") << QList<int>{};
    // When one offer is near and one far, only the near one is named and reported; the far one is
    // left out of the message.
    QTest::newRow("near and far")
        << none
        << QByteArray(R"([{"id":2,"name":"B","geometry":{"coordinates":[20.25,10.6]}},)"
                      R"({"id":1,"name":"A","geometry":{"coordinates":[20.25,10.5001]}}])")
        << "A" << QList<int>{1};
    // When every offer is far, the far-away message names all of them, joined with ", ".
    QTest::newRow("two far") << none
                             << QByteArray(R"([{"id":2,"name":"B","geometry":{"coordinates":[20.25,10.6]}},)"
                                           R"({"id":3,"name":"C","geometry":{"coordinates":[21,10.5]}}])")
                             << QString::fromUtf8(kFarAway).arg("B, C") << QList<int>{};
    // An offer without coordinates takes them from the earlier places answer by id. One degree
    // north is about 111 km away, so it is far.
    QTest::newRow("without position, known far")
        << QByteArray(R"({"pois":[{"id":4,"name":"D","geometry":{"coordinates":[20.25,11.5]}}]})")
        << QByteArray(R"([{"id":4,"name":"D"}])") << QString::fromUtf8(kFarAway).arg("D") << QList<int>{};
    // Places inside routes are searched too: 0.0001 degree of longitude is a few metres, so the
    // place is near and reported.
    QTest::newRow("without position, known near on a route")
        << QByteArray(R"({"routes":[{"name":"R","pois":[{"id":4,"geometry":{"coordinates":[20.2501,10.5]}}]}]})")
        << QByteArray(R"([{"id":4,"name":"D"}])") << "D" << QList<int>{4};
    // The id appears three times; the first entry that has a position decides, so the latitude 12
    // entry makes it far even though a later one sits on the spot.
    QTest::newRow("without position, first known one with a position")
        << QByteArray(R"({"pois":[{"id":4},{"id":4,"geometry":{"coordinates":[20.25,12]}},)"
                      R"({"id":4,"geometry":{"coordinates":[20.25,10.5]}}]})")
        << QByteArray(R"([{"id":4,"name":"D"}])") << QString::fromUtf8(kFarAway).arg("D") << QList<int>{};
    // A known place without any position cannot be measured, and it is reported as found.
    QTest::newRow("without position, known without one")
        << QByteArray(R"({"pois":[{"id":4,"name":"D"}]})") << QByteArray(R"([{"id":4,"name":"D"}])") << "D"
        << QList<int>{4};
    // An offer without coordinates that no earlier answer knows is reported as well.
    QTest::newRow("without position, unknown") << none << QByteArray(R"([{"id":4,"name":"D"}])") << "D"
                                               << QList<int>{4};
    // Ids of 0, missing or negative are dropped before measuring; with none left the message
    // equals the one for no offer.
    QTest::newRow("no usable id") << none
                                  << QByteArray(R"([{"id":0,"name":"A","geometry":{"coordinates":[20.25,10.5]}},)"
                                                R"({"name":"B"},{"id":-2,"name":"C"}])")
                                  << "Kein Ort in Reichweite" << QList<int>{};
    // An id given as text is converted, so "8" is reported as the number 8.
    QTest::newRow("id as text") << none
                                << QByteArray(R"([{"id":"8","name":"H","geometry":{"coordinates":[20.25,10.5]}}])")
                                << "H" << QList<int>{8};
}

void TestApiPois::collectAnswer()
{
    QFETCH(QByteArray, known);
    QFETCH(QByteArray, offers);
    QFETCH(QString, message);
    QFETCH(QList<int>, found);

    ApiFixture f;
    // When the row has a places answer, it is loaded first so offers without coordinates can be
    // looked up in it.
    if (!known.isEmpty()) {
        f.api.fetchPois(7);
        QVERIFY(f.accept("GET /pois?challengeId=7", known));
    }
    f.api.collectHere(kLatitude, kLongitude);
    // Any request sent after this point comes from the collect answer, so only those are read
    // below.
    const int before = f.http->requests.size();
    QSignalSpy changed(&f.api, &Api::poisChanged);
    // The row's offers are wrapped as the pois value of the collect answer's data.
    QVERIFY(f.accept("GET /pois/collect?found=false&boundary=[10.500000,20.250000],[10.500000,20.250000]",
                     "{\"pois\":" + offers + '}'));

    QCOMPARE(f.api.property("poiMessage").toString(), message);
    // Every collect answer emits poisChanged once, even one that reports nothing.
    QCOMPARE(changed.count(), 1);
    QList<int> reported;
    // Each found place leads to its own PUT carrying a single id, and their order must match the
    // row's order.
    for (int i = before; i < f.http->requests.size(); ++i) {
        const RecordingHttp::Request &r = f.http->requests.at(i);
        QCOMPARE(r.method + QLatin1Char(' ') + r.path, QStringLiteral("PUT /pois/markasfound"));
        const QVariantList ids = ApiFixture::json(r.body).toMap().value("poiIds").toList();
        QCOMPARE(ids.size(), 1);
        reported << ids.first().toInt();
    }
    QCOMPARE(reported, found);
}

// An answer is measured from where the user last asked, not from where its
// own request was sent.
void TestApiPois::collectMeasuresFromTheLastPosition()
{
    ApiFixture f;
    // The second call moves the position 1 degree north, about 111 km, before any answer arrives.
    f.api.collectHere(kLatitude, kLongitude);
    f.api.collectHere(kLatitude + 1.0, kLongitude);
    // The answer is to the first request, as its boundary shows, yet it is measured from the
    // second position and so counts as far.
    QVERIFY(f.accept("GET /pois/collect?found=false&boundary=[10.500000,20.250000],[10.500000,20.250000]",
                     R"({"pois":[{"id":1,"name":"A","geometry":{"coordinates":[20.25,10.5]}}]})"));
    QCOMPARE(f.api.property("poiMessage").toString(), QString::fromUtf8(kFarAway).arg("A"));
}

// An answer can come inside the send call; it is measured from the position
// of that very call.
void TestApiPois::collectPositionSetBeforeSending()
{
    ApiFixture f;
    // With immediate set, the transport answers inside the send call itself, before collectHere
    // returns.
    f.http->immediate = true;
    f.http->queueReply(200, R"({"success":true,"data":{"pois":[)"
                            R"({"id":1,"name":"A","geometry":{"coordinates":[20.25,10.5]}}]}})");
    // The position must already be stored when the request goes out; the answer, measured from it,
    // finds A on the spot and reports it.
    f.api.collectHere(kLatitude, kLongitude);
    QCOMPARE(f.api.property("poiMessage").toString(), QStringLiteral("A"));
    QCOMPARE(f.sent().last(), QStringLiteral("PUT /pois/markasfound"));
}

void TestApiPois::refusedCollectChangesNothing()
{
    ApiFixture f;
    // A places answer with one place and an empty collect answer set up a known list and a message
    // to compare against.
    f.api.fetchPois(7);
    QVERIFY(f.accept("GET /pois?challengeId=7", R"({"pois":[{"id":1}]})"));
    f.api.collectHere(kLatitude, kLongitude);
    QVERIFY(f.accept("GET /pois/collect?found=false&boundary=[10.500000,20.250000],[10.500000,20.250000]",
                     R"({"pois":[]})"));
    const QString message = f.api.property("poiMessage").toString();

    QSignalSpy changed(&f.api, &Api::poisChanged);
    f.api.collectHere(kLatitude, kLongitude);
    // A refusal of the collect must leave the list, the message and the signal untouched and only
    // show its text as lastError.
    QVERIFY(f.refuse("GET /pois/collect?found=false&boundary=[10.500000,20.250000],[10.500000,20.250000]",
                     "Sammeln geschlossen"));
    QCOMPARE(f.api.property("poiMessage").toString(), message);
    QCOMPARE(f.api.property("pois").toList().size(), 1);
    QCOMPARE(f.api.property("lastError").toString(), QStringLiteral("Sammeln geschlossen"));
    QCOMPARE(changed.count(), 0);
    // Three requests means the refusal reported no place: the places fetch and the two collects.
    QCOMPARE(f.http->requests.size(), 3);
}

void TestApiPois::markFound()
{
    ApiFixture f;
    // Local time: the test's time zone is two hours ahead of UTC in May.
    f.setNow(QDateTime(QDate(2024, 5, 1), QTime(14, 3, 9), Qt::LocalTime));
    // Ids of zero or below are never sent.
    f.api.markPoiFound(0);
    f.api.markPoiFound(-4);
    QVERIFY(f.http->requests.isEmpty());

    f.api.markPoiFound(12);
    QCOMPARE(f.sent(), QStringList{"PUT /pois/markasfound"});
    // The body carries the fixed clock's local time without a zone mark, an empty familyMemberIds
    // list and the one id; keys are in sorted order.
    QCOMPARE(f.lastBody(), QByteArray(R"({"datetime":"2024-05-01 14:03:09","familyMemberIds":[],"poiIds":[12]})"));

    // Signed out, markPoiFound sends nothing.
    f.signOut();
    f.api.markPoiFound(12);
    QCOMPARE(f.http->requests.size(), 1);
}

void TestApiPois::foundAnswer_data()
{
    // A challenge of 0 skips the places fetch, so the markasfound answer has no challenge to
    // refetch.
    QTest::addColumn<qlonglong>("challenge"); // 0: no places fetched before
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("emissions");
    QTest::addColumn<bool>("refetch");

    // The message left by the collect step; rows that expect it show that the answer left
    // poiMessage alone.
    const QString earlier = QStringLiteral("A");
    // A listed find sets the count message, emits once and refetches the places of the remembered
    // challenge.
    QTest::newRow("two found") << 7LL << QByteArray(R"({"success":true,"data":{"pois":[{"id":1},{"id":2}]}})")
                               << "2 Ort(e) eingesammelt" << 1 << true;
    // An empty list keeps the earlier message and emits nothing, yet still refetches.
    QTest::newRow("none listed") << 7LL << QByteArray(R"({"success":true,"data":{"pois":[]}})") << earlier << 0
                                 << true;
    // Without a fetched challenge the count message still appears, but nothing is refetched.
    QTest::newRow("no challenge") << 0LL << QByteArray(R"({"success":true,"data":{"pois":[{"id":1}]}})")
                                  << "1 Ort(e) eingesammelt" << 1 << false;
    // A blank body that is not JSON counts as an acknowledgement still to be confirmed; it emits
    // once and refetches.
    QTest::newRow("acknowledged") << 7LL << QByteArray(" \n") << QStringLiteral("Gemeldet – Bestätigung steht aus")
                                  << 1 << true;
    // A refusal keeps the message, emits nothing and refetches nothing.
    QTest::newRow("refused") << 7LL << QByteArray(R"({"success":false,"message":"schon gemeldet"})") << earlier << 0
                             << false;
}

void TestApiPois::foundAnswer()
{
    QFETCH(qlonglong, challenge);
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    QFETCH(int, emissions);
    QFETCH(bool, refetch);

    ApiFixture f;
    if (challenge > 0) {
        f.api.fetchPois(challenge);
        // An empty places answer is enough to remember challenge 7.
        QVERIFY(f.accept("GET /pois?challengeId=7", "{}"));
    }
    // A collect answer that reports A, which sends the find.
    f.api.collectHere(kLatitude, kLongitude);
    // The single offer has no coordinates and nothing known, so it is reported and its markasfound
    // request goes out.
    QVERIFY(f.accept("GET /pois/collect?found=false&boundary=[10.500000,20.250000],[10.500000,20.250000]",
                     R"({"pois":[{"id":1,"name":"A"}]})"));
    QCOMPARE(f.api.property("poiMessage").toString(), QStringLiteral("A"));
    // Requests after this index are the ones the markasfound answer caused.
    const int before = f.http->requests.size();

    QSignalSpy changed(&f.api, &Api::poisChanged);
    QVERIFY(f.answer("PUT /pois/markasfound", answer));
    QCOMPARE(f.api.property("poiMessage").toString(), message);
    QCOMPARE(changed.count(), emissions);
    // Only the expected refetch may follow the answer, nothing else.
    QCOMPARE(f.sent().mid(before), refetch ? QStringList{"GET /pois?challengeId=7"} : QStringList());
}

void TestApiPois::metresBetween_data()
{
    QTest::addColumn<double>("lat1");
    QTest::addColumn<double>("lon1");
    QTest::addColumn<double>("lat2");
    QTest::addColumn<double>("lon2");
    QTest::addColumn<double>("metres");

    // The expected values fit a great-circle distance on a sphere of radius 6 371 000 m: pi times
    // that radius over 180 is about 111194.93 m per degree.
    QTest::newRow("one degree on the equator") << 0.0 << 0.0 << 0.0 << 1.0 << 111194.93;
    QTest::newRow("same place") << 10.5 << 20.25 << 10.5 << 20.25 << 0.0;
    // The same 0.009 degree step as the "1000.75 m is far" collect row, so both tests agree on the
    // border.
    QTest::newRow("just over a kilometre") << 10.5 << 20.25 << 10.509 << 20.25 << 1000.75;
    // Pole to pole is half the circumference, pi times 6 371 000 m, about 20015086.8 m.
    QTest::newRow("pole to pole") << 90.0 << 0.0 << -90.0 << 0.0 << 20015086.8;
}

void TestApiPois::metresBetween()
{
    QFETCH(double, lat1);
    QFETCH(double, lon1);
    QFETCH(double, lat2);
    QFETCH(double, lon2);
    QFETCH(double, metres);

    ApiFixture f;
    // Signed out on purpose: the distance is plain arithmetic and must work without a session.
    f.signOut(); // needs no session
    const double actual = f.api.metresBetween(lat1, lon1, lat2, lon2);
    // A tolerance of one centimetre; on failure the actual value is printed with three decimals.
    QVERIFY2(qAbs(actual - metres) < 0.01, qPrintable(QString::number(actual, 'f', 3)));
    // Swapping the two points must give exactly the same value, not just a close one.
    QCOMPARE(f.api.metresBetween(lat2, lon2, lat1, lon1), actual);
    // Measuring never sends a request.
    QVERIFY(f.http->requests.isEmpty());
}

VANTEL_TEST_CORE_MAIN(TestApiPois)

#include "tst_apipois.moc"
