/*
 * Drives the community slots of Api through ApiFixture, whose recording HTTP layer keeps each
 * request sent. The tests compare the method and path lists, bodies, the properties left behind
 * and the counts of change signals. Most tests build a fresh fixture, call a slot, then let the
 * fixture accept, answer or refuse the recorded request and check the outcome. Signing out first
 * checks that nothing is sent and nothing changes. loadOrganisations seeds the preferred
 * organisations and clears the recorded requests, so later checks see only what the slot under
 * test sends.
 */
#include "apifixture.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QtTest>

// Friends, the share link, the people search, the organisation search and
// the preferred organisations.
class TestApiCommunity : public QObject
{
    Q_OBJECT

private slots:
    void fetchCommunity();
    void communityAnswers_data();
    void communityAnswers();
    void shortSearchResets();
    void searchSignedOutChangesNothing();
    void searchPath_data();
    void searchPath();
    void searchAnswer_data();
    void searchAnswer();
    void searchFlagSetBeforeSending();
    void organisationSearchPath_data();
    void organisationSearchPath();
    void organisationSearchAnswer_data();
    void organisationSearchAnswer();
    void friendActions_data();
    void friendActions();
    void friendActionRefetchesCommunity();
    void preferredSet_data();
    void preferredSet();
    void preferredSetSignedOut();
    void organisationSaveAnswer_data();
    void organisationSaveAnswer();
    void ridesFor();
};

namespace {
// Seed for the preferred set. One entry has no id and one carries its id as text, so the add,
// remove and ridesFor cases can check how such ids are kept when sent back and how they are
// matched.
const QByteArray kOrganisations = R"({"organisations":[{"id":3,"name":"A"},{"name":"without id"},{"id":5},{"id":"11"}]})";

// Fills the organisations property through a community fetch and then clears the recorded
// requests, so a caller's sent() or isEmpty() checks see only the calls it makes afterwards.
void loadOrganisations(ApiFixture &f, const QByteArray &data = kOrganisations)
{
    f.api.fetchCommunity();
    QVERIFY(f.accept("GET /organisations/preferred", data));
    f.http->requests.clear();
}
}

// A community fetch sends three GETs in this fixed order, each without a body; signed out, it
// sends nothing.
void TestApiCommunity::fetchCommunity()
{
    ApiFixture f;
    f.api.fetchCommunity();
    QCOMPARE(f.sent(), (QStringList{"GET /friends", "GET /organisations/preferred", "GET /friends/getshareurl"}));
    for (const RecordingHttp::Request &r : qAsConst(f.http->requests))
        QVERIFY(r.body.isEmpty());

    // Cleared so that the signed-out call is checked against an empty list rather than the three
    // earlier requests.
    f.http->requests.clear();
    f.signOut();
    f.api.fetchCommunity();
    QVERIFY(f.http->requests.isEmpty());
}

// Each row names the request to answer, the property it fills, the answer data and the property
// value expected. An object with the key and a bare list both fill the list. An answer without the
// key leaves an empty list, as in organisations other, or an empty text, as in share link missing.
void TestApiCommunity::communityAnswers_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    const QString friends = QStringLiteral("GET /friends");
    const QString organisations = QStringLiteral("GET /organisations/preferred");
    const QString share = QStringLiteral("GET /friends/getshareurl");
    QTest::newRow("friends key") << friends << QByteArray("friends") << QByteArray(R"({"friends":[{"id":1}]})")
                                 << QByteArray(R"([{"id":1}])");
    QTest::newRow("friends list") << friends << QByteArray("friends") << QByteArray(R"([{"id":2}])")
                                  << QByteArray(R"([{"id":2}])");
    QTest::newRow("friends empty key") << friends << QByteArray("friends") << QByteArray(R"({"friends":[]})")
                                       << QByteArray("[]");
    QTest::newRow("organisations key") << organisations << QByteArray("organisations")
                                       << QByteArray(R"({"organisations":[{"id":3}]})") << QByteArray(R"([{"id":3}])");
    QTest::newRow("organisations list") << organisations << QByteArray("organisations")
                                        << QByteArray(R"([{"id":4}])") << QByteArray(R"([{"id":4}])");
    QTest::newRow("organisations other") << organisations << QByteArray("organisations")
                                         << QByteArray(R"({"preferred":[{"id":4}]})") << QByteArray("[]");
    QTest::newRow("share link") << share << QByteArray("shareUrl")
                                << QByteArray(R"({"shareUrl":"https://example.invalid/s/ab"})")
                                << QByteArray(R"("https://example.invalid/s/ab")");
    QTest::newRow("share link missing") << share << QByteArray("shareUrl") << QByteArray("[]") << QByteArray(R"("")");
}

void TestApiCommunity::communityAnswers()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, property);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);

    ApiFixture f;
    // Two answers are accepted, one per fetch, and each raises communityChanged once, which gives
    // the expected count of 2.
    QSignalSpy changed(&f.api, &Api::communityChanged);
    f.api.fetchCommunity();
    // The first answer holds all three keys with old values, so whichever request a row answers
    // stores something that the second answer must replace rather than keep.
    QVERIFY(f.accept(request, R"({"friends":[{"old":1}],"organisations":[{"old":1}],"shareUrl":"old"})"));
    f.api.fetchCommunity();
    QVERIFY(f.accept(request, data));
    // Both sides go through Json::serialize, so the property and the expected JSON are compared as
    // JSON text rather than as variant types.
    QCOMPARE(Json::serialize(f.api.property(property)), Json::serialize(ApiFixture::json(expected)));
    QCOMPARE(changed.count(), 2);
}

// "  ab  " trims to two characters, while the three-character "abc" row of searchPath is sent. A
// query this short sends nothing, but it still empties the found people, clears searching and
// emits searchChanged once.
void TestApiCommunity::shortSearchResets()
{
    ApiFixture f;
    // ApiTestAccess writes the private state directly, so the reset has a list and a flag to
    // clear.
    ApiTestAccess::foundPeople(f.api) = QVariantList{QVariantMap{{"id", 1}}};
    ApiTestAccess::searching(f.api) = true;
    QSignalSpy changed(&f.api, &Api::searchChanged);

    f.api.searchFriends(QStringLiteral("  ab  "));
    QVERIFY(f.http->requests.isEmpty());
    QVERIFY(f.api.property("foundPeople").toList().isEmpty());
    QVERIFY(!f.api.property("searching").toBool());
    QCOMPARE(changed.count(), 1);
}

// Signed out, neither a short nor a long query touches the found people or the searching flag, and
// no searchChanged is emitted.
void TestApiCommunity::searchSignedOutChangesNothing()
{
    ApiFixture f;
    f.signOut();
    ApiTestAccess::foundPeople(f.api) = QVariantList{QVariantMap{{"id", 1}}};
    ApiTestAccess::searching(f.api) = true;
    QSignalSpy changed(&f.api, &Api::searchChanged);

    f.api.searchFriends(QStringLiteral("ab"));
    f.api.searchFriends(QStringLiteral("Anna"));
    QVERIFY(f.http->requests.isEmpty());
    QCOMPARE(f.api.property("foundPeople").toList().size(), 1);
    QVERIFY(f.api.property("searching").toBool());
    QCOMPARE(changed.count(), 0);
}

// The text is trimmed and then percent-encoded as UTF-8, for example "Bär" becomes B%C3%A4r. Query
// characters such as &, =, + and # are encoded, while -, ., _ and ~ are left as they are.
void TestApiCommunity::searchPath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");

    QTest::newRow("trimmed") << QStringLiteral("  abc ") << QStringLiteral("/friends/search?query=abc");
    QTest::newRow("inner blank") << QStringLiteral("a b") << QStringLiteral("/friends/search?query=a%20b");
    QTest::newRow("umlaut") << QStringLiteral("Bär") << QStringLiteral("/friends/search?query=B%C3%A4r");
    QTest::newRow("query characters") << QStringLiteral("x&y=z+#")
                                      << QStringLiteral("/friends/search?query=x%26y%3Dz%2B%23");
    QTest::newRow("unreserved") << QStringLiteral("a-b.c_d~e") << QStringLiteral("/friends/search?query=a-b.c_d~e");
}

// A search sends exactly one GET with an empty body and sets searching before any answer, with one
// searchChanged.
void TestApiCommunity::searchPath()
{
    QFETCH(QString, text);
    QFETCH(QString, path);

    ApiFixture f;
    QSignalSpy changed(&f.api, &Api::searchChanged);
    f.api.searchFriends(text);
    QCOMPARE(f.sent(), QStringList{QStringLiteral("GET ") + path});
    QVERIFY(f.lastBody().isEmpty());
    QVERIFY(f.api.property("searching").toBool());
    QCOMPARE(changed.count(), 1);
}

// People are taken only from data.people, so a list placed directly under data yields an empty
// list. A refusal also empties the list and copies its message into lastError, while a success
// leaves lastError empty.
void TestApiCommunity::searchAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("lastError");

    QTest::newRow("people") << QByteArray(R"({"success":true,"data":{"people":[{"id":8}]}})")
                            << QByteArray(R"([{"id":8}])") << QString();
    QTest::newRow("no people key") << QByteArray(R"({"success":true,"data":[{"id":8}]})") << QByteArray("[]")
                                   << QString();
    QTest::newRow("refused") << QByteArray(R"({"success":false,"message":"Zu viele Suchen"})") << QByteArray("[]")
                             << QStringLiteral("Zu viele Suchen");
}

void TestApiCommunity::searchAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, expected);
    QFETCH(QString, lastError);

    ApiFixture f;
    ApiTestAccess::foundPeople(f.api) = QVariantList{QVariantMap{{"id", 1}}};
    f.api.searchFriends(QStringLiteral("Anna"));
    QCOMPARE(f.api.property("foundPeople").toList().size(), 1); // kept until the answer

    // The spy is created after sending, so the single count belongs to the answer alone.
    QSignalSpy changed(&f.api, &Api::searchChanged);
    QVERIFY(f.answer("GET /friends/search?query=Anna", answer));
    QCOMPARE(Json::serialize(f.api.property("foundPeople")), expected);
    QVERIFY(!f.api.property("searching").toBool());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.api.property("lastError").toString(), lastError);
}

// An answer can come inside the send call; it must not be undone afterwards.
void TestApiCommunity::searchFlagSetBeforeSending()
{
    ApiFixture f;
    // With immediate set, the fake layer delivers the queued reply inside the send call. If the
    // searching flag were set after sending, it would overwrite the answer's reset and stay true
    // with results present.
    f.http->immediate = true;
    f.http->queueReply(200, R"({"success":true,"data":{"people":[{"id":8}]}})");
    f.api.searchFriends(QStringLiteral("Anna"));
    QVERIFY(!f.api.property("searching").toBool());
    QCOMPARE(f.api.property("foundPeople").toList().size(), 1);

    // The organisation search follows the same rule for searchingOrganisations.
    f.http->queueReply(200, R"({"success":true,"data":{"organisations":[{"id":2}]}})");
    f.api.searchOrganisations(QStringLiteral("Rad"), QString());
    QVERIFY(!f.api.property("searchingOrganisations").toBool());
    QCOMPARE(f.api.property("foundOrganisations").toList().size(), 1);
}

// limit=60 always comes first. query is added only when the trimmed text is not empty, and a
// single character such as "a" is enough, unlike the people search. type is added untrimmed ("
// school" becomes %20school) and encoded, so "a/b" becomes a%2Fb.
void TestApiCommunity::organisationSearchPath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("art");
    QTest::addColumn<QString>("path");

    QTest::newRow("everything") << QString() << QString() << QStringLiteral("/organisations?limit=60");
    QTest::newRow("blank text") << QStringLiteral("   ") << QString() << QStringLiteral("/organisations?limit=60");
    QTest::newRow("short text") << QStringLiteral("a") << QString() << QStringLiteral("/organisations?limit=60&query=a");
    QTest::newRow("text and type") << QStringLiteral(" Radclub ") << QStringLiteral("company")
                                   << QStringLiteral("/organisations?limit=60&query=Radclub&type=company");
    QTest::newRow("type alone, untrimmed") << QString() << QStringLiteral(" school")
                                           << QStringLiteral("/organisations?limit=60&type=%20school");
    QTest::newRow("encoded") << QStringLiteral("Süd & Nord") << QStringLiteral("a/b")
                             << QStringLiteral("/organisations?limit=60&query=S%C3%BCd%20%26%20Nord&type=a%2Fb");
}

void TestApiCommunity::organisationSearchPath()
{
    QFETCH(QString, text);
    QFETCH(QString, art);
    QFETCH(QString, path);

    // The first call sends one GET and emits once. After signing out, the same call sends nothing,
    // and the count stays at 1.
    ApiFixture f;
    QSignalSpy changed(&f.api, &Api::organisationSearchChanged);
    f.api.searchOrganisations(text, art);
    QCOMPARE(f.sent(), QStringList{QStringLiteral("GET ") + path});
    QVERIFY(f.api.property("searchingOrganisations").toBool());
    QCOMPARE(changed.count(), 1);

    f.http->requests.clear();
    f.signOut();
    f.api.searchOrganisations(text, art);
    QVERIFY(f.http->requests.isEmpty());
    QCOMPARE(changed.count(), 1);
}

// Organisations come from data.organisations or from a list placed directly under data. A refusal
// leaves an empty list.
void TestApiCommunity::organisationSearchAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("key") << QByteArray(R"({"success":true,"data":{"organisations":[{"id":1}]}})")
                         << QByteArray(R"([{"id":1}])");
    QTest::newRow("list") << QByteArray(R"({"success":true,"data":[{"id":2},{"id":3}]})")
                          << QByteArray(R"([{"id":2},{"id":3}])");
    QTest::newRow("empty key") << QByteArray(R"({"success":true,"data":{"organisations":[]}})") << QByteArray("[]");
    QTest::newRow("refused") << QByteArray(R"({"success":false})") << QByteArray("[]");
}

void TestApiCommunity::organisationSearchAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, expected);

    ApiFixture f;
    // The seeded entry with id 9 must be replaced by every row, including the refusal.
    ApiTestAccess::foundOrganisations(f.api) = QVariantList{QVariantMap{{"id", 9}}};
    f.api.searchOrganisations(QStringLiteral("Rad"), QString());
    // The spy is attached after sending, so only the answer's signal is counted.
    QSignalSpy changed(&f.api, &Api::organisationSearchChanged);
    QVERIFY(f.answer("GET /organisations?limit=60&query=Rad", answer));
    QCOMPARE(Json::serialize(f.api.property("foundOrganisations")), expected);
    QVERIFY(!f.api.property("searchingOrganisations").toBool());
    QCOMPARE(changed.count(), 1);
}

// Ids of 0 or below send nothing, and neither does a signed-out call. 9007199254740993 is 2^53 +
// 1, which a double cannot hold exactly, so the body check proves the id is written with its exact
// digits.
void TestApiCommunity::friendActions_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<qlonglong>("id");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("expected"); // empty: nothing sent

    QTest::newRow("request") << QByteArray("requestFriend") << 4LL << true << QStringLiteral("POST /friend/request");
    QTest::newRow("accept") << QByteArray("acceptFriend") << 4LL << true << QStringLiteral("POST /friend/accept");
    QTest::newRow("decline") << QByteArray("declineFriend") << 4LL << true << QStringLiteral("POST /friend/decline");
    QTest::newRow("remove") << QByteArray("removeFriend") << 4LL << true << QStringLiteral("DELETE /friend/remove");
    QTest::newRow("large id") << QByteArray("acceptFriend") << 9007199254740993LL << true
                              << QStringLiteral("POST /friend/accept");
    QTest::newRow("request 0") << QByteArray("requestFriend") << 0LL << true << QString();
    QTest::newRow("remove -5") << QByteArray("removeFriend") << -5LL << true << QString();
    QTest::newRow("signed out") << QByteArray("acceptFriend") << 4LL << false << QString();
}

void TestApiCommunity::friendActions()
{
    QFETCH(QByteArray, slot);
    QFETCH(qlonglong, id);
    QFETCH(bool, signedIn);
    QFETCH(QString, expected);

    ApiFixture f;
    if (!signedIn)
        f.signOut();
    // The slot is called by name with a qlonglong argument. invokeMethod returns false, failing
    // the check, if no slot with that name and signature exists.
    QVERIFY(QMetaObject::invokeMethod(&f.api, slot.constData(), Q_ARG(qlonglong, id)));
    if (expected.isEmpty()) {
        QVERIFY(f.http->requests.isEmpty());
        return;
    }
    QCOMPARE(f.sent(), QStringList{expected});
    // The body carries only the id, for example {"friendId":4}.
    QCOMPARE(f.lastBody(), QByteArray("{\"friendId\":") + QByteArray::number(id) + '}');
}

// An accepted friend action triggers the same three-GET community fetch. The acceptance answer
// itself emits no communityChanged.
void TestApiCommunity::friendActionRefetchesCommunity()
{
    ApiFixture f;
    QSignalSpy changed(&f.api, &Api::communityChanged);
    f.api.acceptFriend(4);
    QVERIFY(f.accept("POST /friend/accept", "{}"));
    QCOMPARE(f.sent(), (QStringList{"POST /friend/accept", "GET /friends", "GET /organisations/preferred",
                                    "GET /friends/getshareurl"}));
    QCOMPARE(changed.count(), 0); // the answer itself changes nothing

    f.api.removeFriend(4);
    QVERIFY(f.refuse("DELETE /friend/remove"));
    // Four requests came from the accepted action and one from the DELETE. The refusal adds no
    // fetch.
    QCOMPARE(f.http->requests.size(), 5); // a refusal fetches nothing
}

// Each row runs after loadOrganisations, so the current ids are 3, null, 5 and "11". Adding 7
// appends it and sends the others back as they were. Adding an id already present, including 11
// stored as "11", or adding 0 sends nothing. Removing drops a match, including a text match.
// Removing an absent id still sends the full list, and removing 0 sends nothing.
void TestApiCommunity::preferredSet_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<QByteArray>("body"); // empty: nothing sent

    const QByteArray add = "addOrganisation";
    const QByteArray remove = "removeOrganisation";
    // The ids go back as sent: a missing one as null, a text as text.
    QTest::newRow("add new") << add << QVariant(7LL) << QByteArray(R"({"organisationIds":[3,null,5,"11",7]})");
    QTest::newRow("add present") << add << QVariant(5LL) << QByteArray();
    QTest::newRow("add present as text") << add << QVariant(11LL) << QByteArray();
    QTest::newRow("add 0") << add << QVariant(0LL) << QByteArray();
    QTest::newRow("remove present") << remove << QVariant(5LL) << QByteArray(R"({"organisationIds":[3,null,"11"]})");
    QTest::newRow("remove text id") << remove << QVariant(11LL) << QByteArray(R"({"organisationIds":[3,null,5]})");
    QTest::newRow("remove absent") << remove << QVariant(9LL) << QByteArray(R"({"organisationIds":[3,null,5,"11"]})");
    QTest::newRow("remove 0") << remove << QVariant(0LL) << QByteArray();
    QTest::newRow("set empty") << QByteArray("setPreferredOrganisations") << QVariant(QVariantList())
                               << QByteArray(R"({"organisationIds":[]})");
    QTest::newRow("set list") << QByteArray("setPreferredOrganisations") << QVariant(QVariantList{2LL, 1LL})
                              << QByteArray(R"({"organisationIds":[2,1]})");
}

void TestApiCommunity::preferredSet()
{
    QFETCH(QByteArray, slot);
    QFETCH(QVariant, argument);
    QFETCH(QByteArray, body);

    ApiFixture f;
    loadOrganisations(f);
    // Captured so the test can show that sending leaves the stored set untouched until the service
    // answers.
    const QVariant before = f.api.property("organisations");
    QSignalSpy changed(&f.api, &Api::communityChanged);

    // The argument type picks the signature: a list for setPreferredOrganisations, a qlonglong id
    // for add and remove.
    if (argument.type() == QVariant::List) {
        QVERIFY(QMetaObject::invokeMethod(&f.api, slot.constData(), Q_ARG(QVariantList, argument.toList())));
    } else {
        QVERIFY(QMetaObject::invokeMethod(&f.api, slot.constData(), Q_ARG(qlonglong, argument.toLongLong())));
    }
    if (body.isEmpty()) {
        QVERIFY(f.http->requests.isEmpty());
    } else {
        QCOMPARE(f.sent(), QStringList{"PUT /organisations/preferred"});
        QCOMPARE(f.lastBody(), body);
    }
    // Only the service's answer changes the preferred set.
    QCOMPARE(f.api.property("organisations"), before);
    QCOMPARE(changed.count(), 0);
}

// Signed out, none of the three ways of changing the preferred set sends a request.
void TestApiCommunity::preferredSetSignedOut()
{
    ApiFixture f;
    loadOrganisations(f);
    f.signOut();
    f.api.addOrganisation(7);
    f.api.removeOrganisation(3);
    f.api.setPreferredOrganisations(QVariantList{1LL});
    QVERIFY(f.http->requests.isEmpty());
}

// A save answer is read only through its organisations key. A bare list yields an empty set,
// although the fetch answer in communityAnswers accepts a bare list.
void TestApiCommunity::organisationSaveAnswer_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("key") << QByteArray(R"({"organisations":[{"id":7}]})") << QByteArray(R"([{"id":7}])");
    QTest::newRow("no key") << QByteArray("{}") << QByteArray("[]");
    QTest::newRow("list, no fallback") << QByteArray(R"([{"id":7}])") << QByteArray("[]");
}

void TestApiCommunity::organisationSaveAnswer()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);

    ApiFixture f;
    loadOrganisations(f);
    // Records the signals as they arrive. communityChanged must come before
    // organisationSearchChanged.
    QStringList order;
    connect(&f.api, &Api::communityChanged, this, [&] { order << QStringLiteral("community"); });
    connect(&f.api, &Api::organisationSearchChanged, this, [&] { order << QStringLiteral("search"); });

    f.api.addOrganisation(7);
    QVERIFY(f.accept("PUT /organisations/preferred", data));
    QCOMPARE(Json::serialize(f.api.property("organisations")), expected);
    QCOMPARE(order, (QStringList{"community", "search"}));
}

// ridesFor looks only at the loaded preferred set. Before loading, it is false even for 3, and it
// is false for 0. It matches 11 against the text "11", still answers when signed out, and never
// sends a request.
void TestApiCommunity::ridesFor()
{
    ApiFixture f;
    QVERIFY(!f.api.ridesFor(3));
    QVERIFY(!f.api.ridesFor(0));

    loadOrganisations(f);
    QVERIFY(f.api.ridesFor(3));
    QVERIFY(f.api.ridesFor(11)); // sent as text
    QVERIFY(!f.api.ridesFor(4));
    f.signOut(); // needs no session
    QVERIFY(f.api.ridesFor(5));
    QVERIFY(f.http->requests.isEmpty());
}

VANTEL_TEST_CORE_MAIN(TestApiCommunity)

#include "tst_apicommunity.moc"
