/*
 * Drives Api's dashboard, timeline and news slots through ApiFixture and checks both the requests
 * they send and what the answers leave in the properties. refresh, fetchTimeline and fetchNews
 * each send a fixed list of GETs with the session cookie, and nothing when signed out. The answer
 * tests cover how the yearly statistics reduce to one year and its months, when an apiToken in the
 * dashboard replaces the session token, and which keys or bare lists fill each list property. A
 * refusal only sets lastError and leaves every value and signal untouched.
 */
#include "apifixture.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QtTest>

// Dashboard, timeline, trophies and news: what the slots send and what the
// answers leave in the properties.
class TestApiDashboard : public QObject
{
    Q_OBJECT

private slots:
    void slotsSend_data();
    void slotsSend();
    void yearStatistics_data();
    void yearStatistics();
    void unpaddedMonthsInTextOrder();
    void apiToken_data();
    void apiToken();
    void listFallbacks_data();
    void listFallbacks();
    void refusalsLeaveValues_data();
    void refusalsLeaveValues();
};

// Each slot sends its GETs in this order. Signed out, the expected list is empty.
void TestApiDashboard::slotsSend_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("refresh") << QByteArray("refresh") << true
                             << QStringList{"GET /dashboard", "GET /bikes"};
    QTest::newRow("timeline") << QByteArray("fetchTimeline") << true
                              << QStringList{"GET /timelineevents", "GET /trophies"};
    QTest::newRow("news") << QByteArray("fetchNews") << true
                          << QStringList{"GET /newsevents", "GET /sponsors", "GET /notifications"};
    QTest::newRow("refresh signed out") << QByteArray("refresh") << false << QStringList();
    QTest::newRow("timeline signed out") << QByteArray("fetchTimeline") << false << QStringList();
    QTest::newRow("news signed out") << QByteArray("fetchNews") << false << QStringList();
}

void TestApiDashboard::slotsSend()
{
    QFETCH(QByteArray, slot);
    QFETCH(bool, signedIn);
    QFETCH(QStringList, expected);

    ApiFixture f;
    if (!signedIn)
        f.signOut();
    QSignalSpy errors(&f.api, &Api::lastErrorChanged);
    QVERIFY(QMetaObject::invokeMethod(&f.api, slot.constData()));
    QCOMPARE(f.sent(), expected);
    // Every request has an empty body and a Cookie header of fw_login followed by the fixture's
    // token. No lastErrorChanged is raised.
    for (const RecordingHttp::Request &r : qAsConst(f.http->requests)) {
        QVERIFY(r.body.isEmpty());
        QCOMPARE(r.header(QStringLiteral("Cookie")), QStringLiteral("fw_login=") + ApiFixture::token());
    }
    QCOMPARE(errors.count(), 0);
}

// yearStats is the year entry whose key is greatest in text order, without its months, with "year"
// set to that key; this overrides a sent "year", so "sent" becomes "2024". months turns the month
// map into a list, each item tagged with its key. A month that is not an object keeps only the
// key, and a key overrides a sent "month", so "x" becomes "4". "999" beats "2024" because '9'
// sorts after '2'.
void TestApiDashboard::yearStatistics_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("yearStats");
    QTest::addColumn<QByteArray>("months");

    QTest::newRow("greatest year")
        << QByteArray(R"({"yearlyStatistics":{
               "2023":{"distance":1,"months":{"1":{"distance":1}}},
               "2024":{"distance":2,"year":"sent","months":{"1":{"distance":3},"2":{"distance":4}}}}})")
        << QByteArray(R"({"distance":2,"year":"2024"})")
        << QByteArray(R"([{"distance":3,"month":"1"},{"distance":4,"month":"2"}])");
    QTest::newRow("greatest in text order")
        << QByteArray(R"({"yearlyStatistics":{"2024":{"distance":1},"999":{"distance":2}}})")
        << QByteArray(R"({"distance":2,"year":"999"})") << QByteArray("[]");
    QTest::newRow("month that is no object")
        << QByteArray(R"({"yearlyStatistics":{"2024":{"months":{"3":5,"4":{"distance":1,"month":"x"}}}}})")
        << QByteArray(R"({"year":"2024"})") << QByteArray(R"([{"month":"3"},{"distance":1,"month":"4"}])");
    // When months, the year entry, the statistics or the whole answer are not objects, or are
    // missing, only what can still be derived is kept: the year name, or {} and [].
    QTest::newRow("months no object") << QByteArray(R"({"yearlyStatistics":{"2024":{"months":[1,2]}}})")
                                      << QByteArray(R"({"year":"2024"})") << QByteArray("[]");
    QTest::newRow("year no object") << QByteArray(R"({"yearlyStatistics":{"2024":7}})")
                                    << QByteArray(R"({"year":"2024"})") << QByteArray("[]");
    QTest::newRow("no statistics") << QByteArray(R"({"other":1})") << QByteArray("{}") << QByteArray("[]");
    QTest::newRow("empty statistics") << QByteArray(R"({"yearlyStatistics":{}})") << QByteArray("{}")
                                      << QByteArray("[]");
    QTest::newRow("statistics as list") << QByteArray(R"({"yearlyStatistics":[{"2024":{}}]})") << QByteArray("{}")
                                        << QByteArray("[]");
    QTest::newRow("data is a list") << QByteArray(R"([{"yearlyStatistics":{"2024":{}}}])") << QByteArray("{}")
                                    << QByteArray("[]");
}

void TestApiDashboard::yearStatistics()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, yearStats);
    QFETCH(QByteArray, months);

    ApiFixture f;
    // Earlier values that every answer must replace.
    f.api.refresh();
    QVERIFY(f.accept("GET /dashboard", R"({"yearlyStatistics":{"2020":{"distance":9,"months":{"5":{}}}}})"));
    QVERIFY(!f.api.property("months").toList().isEmpty());

    QSignalSpy changed(&f.api, &Api::dashboardChanged);
    f.api.refresh();
    QVERIFY(f.accept("GET /dashboard", data));
    QCOMPARE(changed.count(), 1);

    const QVariant parsed = ApiFixture::json(data);
    // The dashboard property holds the whole answer when it is an object and an empty map
    // otherwise.
    const QVariantMap dashboard = parsed.type() == QVariant::Map ? parsed.toMap() : QVariantMap();
    QCOMPARE(f.api.property("dashboard").toMap(), dashboard);
    QCOMPARE(Json::serialize(f.api.property("yearStats")), Json::serialize(ApiFixture::json(yearStats)));
    QCOMPARE(Json::serialize(f.api.property("months")), Json::serialize(ApiFixture::json(months)));
}

void TestApiDashboard::unpaddedMonthsInTextOrder()
{
    QStringList entries;
    // Builds entries like "1":{"rides":1} for months 1 to 12, so each month's rides value must
    // equal its tag.
    for (int month = 1; month <= 12; ++month)
        entries << QStringLiteral("\"%1\":{\"rides\":%1}").arg(month);
    const QByteArray data =
        R"({"yearlyStatistics":{"2024":{"months":{)" + entries.join(QLatin1Char(',')).toUtf8() + "}}}}";

    ApiFixture f;
    f.api.refresh();
    QVERIFY(f.accept("GET /dashboard", data));

    QStringList order;
    for (const QVariant &month : f.api.property("months").toList()) {
        const QVariantMap m = month.toMap();
        QCOMPARE(m.value(QStringLiteral("rides")).toString(), m.value(QStringLiteral("month")).toString());
        order << m.value(QStringLiteral("month")).toString();
    }
    // Unpadded keys keep text order, so 10, 11 and 12 come before 2.
    QCOMPARE(order, (QStringList{"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}));
    QVERIFY(!f.api.property("yearStats").toMap().contains(QStringLiteral("months")));
}

void TestApiDashboard::apiToken_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("loggedInSignals");

    // Only a non-empty token that differs from the current one replaces it, and only then is
    // loggedInChanged raised once. The same, empty, null or missing token keeps the fixture's
    // token. Every row stays logged in.
    QTest::newRow("new token") << QByteArray(R"({"apiToken":"fresh-token"})") << QStringLiteral("fresh-token") << 1;
    QTest::newRow("same token") << QByteArray(R"({"apiToken":"session-token-1"})") << ApiFixture::token() << 0;
    QTest::newRow("empty token") << QByteArray(R"({"apiToken":""})") << ApiFixture::token() << 0;
    QTest::newRow("null token") << QByteArray(R"({"apiToken":null})") << ApiFixture::token() << 0;
    QTest::newRow("no token") << QByteArray("{}") << ApiFixture::token() << 0;
}

void TestApiDashboard::apiToken()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, token);
    QFETCH(int, loggedInSignals);

    ApiFixture f;
    QSignalSpy loggedIn(&f.api, &Api::loggedInChanged);
    QString tokenAtSignal;
    QString storedAtSignal;
    // Reads both copies of the token while dashboardChanged is being handled, showing that the
    // session and the settings already hold the new token when listeners run.
    connect(&f.api, &Api::dashboardChanged, this, [&] {
        tokenAtSignal = ApiTestAccess::sessionToken(f.api);
        storedAtSignal = f.settings.token();
    });

    f.api.refresh();
    QVERIFY(f.accept("GET /dashboard", data));
    QCOMPARE(tokenAtSignal, token);
    QCOMPARE(storedAtSignal, token);
    QCOMPARE(loggedIn.count(), loggedInSignals);
    QVERIFY(f.api.property("loggedIn").toBool());

    // The next request's cookie proves the session uses the resulting token.
    f.api.fetchNews();
    QCOMPARE(f.http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=") + token);
}

// The timeline comes from a bare list, otherwise from a non-empty timeline list, otherwise from
// events; a text answer gives []. Trophies come from a bare list or the trophies key only. News
// prefers a non-empty newsEvents and then news. Sponsors and notifications take a key or a list,
// and null gives [].
void TestApiDashboard::listFallbacks_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray timeline = "fetchTimeline";
    const QByteArray news = "fetchNews";
    const QString timelineEvents = QStringLiteral("GET /timelineevents");
    QTest::newRow("timeline list") << timeline << timelineEvents << QByteArray("timeline")
                                   << QByteArray(R"([{"e":1}])") << QByteArray(R"([{"e":1}])");
    QTest::newRow("timeline key") << timeline << timelineEvents << QByteArray("timeline")
                                  << QByteArray(R"({"timeline":[{"e":1}],"events":[{"e":2}]})")
                                  << QByteArray(R"([{"e":1}])");
    QTest::newRow("timeline empty, events") << timeline << timelineEvents << QByteArray("timeline")
                                            << QByteArray(R"({"timeline":[],"events":[{"e":2}]})")
                                            << QByteArray(R"([{"e":2}])");
    QTest::newRow("timeline not a list, events") << timeline << timelineEvents << QByteArray("timeline")
                                                 << QByteArray(R"({"timeline":{"e":1},"events":[{"e":2}]})")
                                                 << QByteArray(R"([{"e":2}])");
    QTest::newRow("timeline empty list") << timeline << timelineEvents << QByteArray("timeline")
                                         << QByteArray("[]") << QByteArray("[]");
    QTest::newRow("timeline text") << timeline << timelineEvents << QByteArray("timeline")
                                   << QByteArray(R"("nothing")") << QByteArray("[]");
    QTest::newRow("trophies list") << timeline << QStringLiteral("GET /trophies") << QByteArray("trophies")
                                   << QByteArray(R"([{"t":1}])") << QByteArray(R"([{"t":1}])");
    QTest::newRow("trophies key") << timeline << QStringLiteral("GET /trophies") << QByteArray("trophies")
                                  << QByteArray(R"({"trophies":[{"t":1}]})") << QByteArray(R"([{"t":1}])");
    QTest::newRow("trophies other key") << timeline << QStringLiteral("GET /trophies") << QByteArray("trophies")
                                        << QByteArray(R"({"events":[{"t":1}]})") << QByteArray("[]");
    QTest::newRow("news both keys") << news << QStringLiteral("GET /newsevents") << QByteArray("news")
                                    << QByteArray(R"({"newsEvents":[{"n":1}],"news":[{"n":2}]})")
                                    << QByteArray(R"([{"n":1}])");
    QTest::newRow("news second key") << news << QStringLiteral("GET /newsevents") << QByteArray("news")
                                     << QByteArray(R"({"newsEvents":[],"news":[{"n":2}]})")
                                     << QByteArray(R"([{"n":2}])");
    QTest::newRow("news list") << news << QStringLiteral("GET /newsevents") << QByteArray("news")
                               << QByteArray(R"([{"n":3}])") << QByteArray(R"([{"n":3}])");
    QTest::newRow("sponsors key") << news << QStringLiteral("GET /sponsors") << QByteArray("sponsors")
                                  << QByteArray(R"({"sponsors":[{"s":1}]})") << QByteArray(R"([{"s":1}])");
    QTest::newRow("sponsors list") << news << QStringLiteral("GET /sponsors") << QByteArray("sponsors")
                                   << QByteArray(R"([{"s":2}])") << QByteArray(R"([{"s":2}])");
    QTest::newRow("notifications key") << news << QStringLiteral("GET /notifications")
                                       << QByteArray("notifications")
                                       << QByteArray(R"({"notifications":[{"m":1}]})") << QByteArray(R"([{"m":1}])");
    QTest::newRow("notifications null") << news << QStringLiteral("GET /notifications")
                                        << QByteArray("notifications") << QByteArray("null") << QByteArray("[]");
}

void TestApiDashboard::listFallbacks()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, request);
    QFETCH(QByteArray, property);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);

    ApiFixture f;
    // The property is looked up by name and its notify signal is spied on, so one test body covers
    // every list property.
    const QMetaProperty meta = f.api.metaObject()->property(f.api.metaObject()->indexOfProperty(property));
    QSignalSpy changed(&f.api, meta.notifySignal());

    // An earlier value that the answer must replace.
    QVERIFY(QMetaObject::invokeMethod(&f.api, slot.constData()));
    // The seed answer is a one-item list, so each row must replace it. The seed and the row's
    // answer each emit once, giving 2.
    QVERIFY(f.accept(request, R"([{"old":true}])"));
    QCOMPARE(f.api.property(property).toList().size(), 1);

    QVERIFY(QMetaObject::invokeMethod(&f.api, slot.constData()));
    QVERIFY(f.accept(request, data));
    QCOMPARE(Json::serialize(f.api.property(property)), Json::serialize(ApiFixture::json(expected)));
    QCOMPARE(changed.count(), 2);
}

// Each row refuses one of the requests that its slot sends.
void TestApiDashboard::refusalsLeaveValues_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("request");

    QTest::newRow("dashboard") << QByteArray("refresh") << QStringLiteral("GET /dashboard");
    QTest::newRow("timeline") << QByteArray("fetchTimeline") << QStringLiteral("GET /timelineevents");
    QTest::newRow("trophies") << QByteArray("fetchTimeline") << QStringLiteral("GET /trophies");
    QTest::newRow("news") << QByteArray("fetchNews") << QStringLiteral("GET /newsevents");
    QTest::newRow("sponsors") << QByteArray("fetchNews") << QStringLiteral("GET /sponsors");
    QTest::newRow("notifications") << QByteArray("fetchNews") << QStringLiteral("GET /notifications");
}

void TestApiDashboard::refusalsLeaveValues()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, request);

    ApiFixture f;
    const QList<QByteArray> properties{"dashboard", "yearStats", "months", "timeline",
                                       "trophies", "news", "sponsors", "notifications"};
    // All eight properties are filled first, so a refusal that cleared any of them would differ
    // from the captured values.
    f.api.refresh();
    QVERIFY(f.accept("GET /dashboard", R"({"yearlyStatistics":{"2024":{"months":{"1":{}}}}})"));
    f.api.fetchTimeline();
    QVERIFY(f.accept("GET /timelineevents", R"([{"e":1}])"));
    QVERIFY(f.accept("GET /trophies", R"([{"t":1}])"));
    f.api.fetchNews();
    QVERIFY(f.accept("GET /newsevents", R"([{"n":1}])"));
    QVERIFY(f.accept("GET /sponsors", R"([{"s":1}])"));
    QVERIFY(f.accept("GET /notifications", R"([{"m":1}])"));
    QVariantList before;
    for (const QByteArray &p : properties)
        before << f.api.property(p);

    QSignalSpy dashboard(&f.api, &Api::dashboardChanged);
    QSignalSpy timeline(&f.api, &Api::timelineChanged);
    QSignalSpy news(&f.api, &Api::newsChanged);
    QVERIFY(QMetaObject::invokeMethod(&f.api, slot.constData()));
    // The refusal sets lastError to its message, keeps every property as captured and raises none
    // of the three change signals.
    QVERIFY(f.refuse(request, "Nicht jetzt"));

    QCOMPARE(f.api.property("lastError").toString(), QStringLiteral("Nicht jetzt"));
    for (int i = 0; i < properties.size(); ++i)
        QCOMPARE(f.api.property(properties.at(i)), before.at(i));
    QCOMPARE(dashboard.count() + timeline.count() + news.count(), 0);
}

VANTEL_TEST_CORE_MAIN(TestApiDashboard)

#include "tst_apidashboard.moc"
