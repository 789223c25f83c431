/*
 * Tests the challenge side of Api: the challenge lists, joining and leaving, saving and deleting
 * cycling days, the fetches that follow an accepted action, journey logs and the month grid. Each
 * test builds its own ApiFixture, calls a public Api method, answers through f.accept or f.refuse,
 * and checks f.sent(), the request bodies, the pending entries and the Api's properties.
 * Hand-given answers are delivered inside accept, so any follow-up request is already recorded
 * when accept returns, and no settle() is needed.
 */
#include "apifixture.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QtTest>

// Challenges, cycling days and the month grid. The time zone is fixed by the
// test's environment (two hours ahead of UTC in summer) and "now" by a fixed
// clock where a test depends on it.
class TestApiChallenges : public QObject
{
    Q_OBJECT

private slots:
    void challengesAnswer_data();
    void challengesAnswer();
    void join_data();
    void join();
    void leave();
    void guardsSendNothing();
    void cyclingDayBodies_data();
    void cyclingDayBodies();
    void actionFollowUps_data();
    void actionFollowUps();
    void followUpsAfterSignOut();
    void refusedActionsFetchNothing();
    void journeyLogsAnswer_data();
    void journeyLogsAnswer();
    void lastJourneyLogsAnswerWins();
    void monthGridShape_data();
    void monthGridShape();
    void monthGridInvalid_data();
    void monthGridInvalid();
    void monthGridTodayAndFuture();
    void monthGridUsesTheLocalDate();
    void monthGridOnTheRealClock();
    void loggedDays();
};

namespace {
// Fetches and answers the journey logs of one challenge, so a test starts with those logs loaded
// and journeyChallenge set to challengeId.
void loadJourneyLogs(ApiFixture &f, qlonglong challengeId, const QByteArray &data)
{
    f.api.fetchJourneyLogs(challengeId);
    QVERIFY(f.accept(QStringLiteral("GET /journeylogs?challengeId=%1").arg(challengeId), data));
}
}

void TestApiChallenges::challengesAnswer_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<QByteArray>("mine");

    // Only the lists under "challenges" count. In the "no challenges" row, "available" sits at the
    // top level and is ignored, and a data list yields two empty lists.
    QTest::newRow("both") << QByteArray(R"({"challenges":{"available":[{"id":1}],"signedup":[{"id":2},{"id":3}]}})")
                          << QByteArray(R"([{"id":1}])") << QByteArray(R"([{"id":2},{"id":3}])");
    QTest::newRow("no challenges") << QByteArray(R"({"available":[{"id":1}]})") << QByteArray("[]")
                                   << QByteArray("[]");
    QTest::newRow("data is a list") << QByteArray("[]") << QByteArray("[]") << QByteArray("[]");
}

void TestApiChallenges::challengesAnswer()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, open);
    QFETCH(QByteArray, mine);

    ApiFixture f;
    QSignalSpy changed(&f.api, &Api::challengesChanged);
    f.api.fetchChallenges();
    QCOMPARE(f.sent(), QStringList{"GET /challenges/active"});
    // Loading stale entries first shows that the second answer replaces both lists rather than
    // keeping them. The count of 2 shows that each answer emits challengesChanged once, even when
    // it empties the lists.
    QVERIFY(f.accept("GET /challenges/active", R"({"challenges":{"available":[{"old":1}],"signedup":[{"old":1}]}})"));
    f.api.fetchChallenges();
    QVERIFY(f.accept("GET /challenges/active", data));
    QCOMPARE(Json::serialize(f.api.property("openChallenges")), open);
    QCOMPARE(Json::serialize(f.api.property("myChallenges")), mine);
    QCOMPARE(changed.count(), 2);
}

void TestApiChallenges::join_data()
{
    QTest::addColumn<QByteArray>("bikes"); // data of the bike list answer; empty: none loaded
    QTest::addColumn<QByteArray>("body");

    // Choice of journeyBikeId: the bike marked isMain, otherwise the first bike. If the first bike
    // has no id, the key is left out altogether instead of falling back to the next bike.
    // organisationIds is always an empty list.
    QTest::newRow("no bike list") << QByteArray() << QByteArray(R"({"challengeId":5,"organisationIds":[]})");
    QTest::newRow("empty bike list") << QByteArray("[]") << QByteArray(R"({"challengeId":5,"organisationIds":[]})");
    QTest::newRow("main bike") << QByteArray(R"([{"id":11,"name":"A"},{"id":12,"name":"B","isMain":true}])")
                               << QByteArray(R"({"challengeId":5,"journeyBikeId":12,"organisationIds":[]})");
    QTest::newRow("first bike") << QByteArray(R"([{"id":11,"name":"A"},{"id":12,"name":"B"}])")
                                << QByteArray(R"({"challengeId":5,"journeyBikeId":11,"organisationIds":[]})");
    QTest::newRow("first bike without id") << QByteArray(R"([{"name":"A"},{"id":12,"name":"B"}])")
                                           << QByteArray(R"({"challengeId":5,"organisationIds":[]})");
}

void TestApiChallenges::join()
{
    QFETCH(QByteArray, bikes);
    QFETCH(QByteArray, body);

    ApiFixture f;
    if (!bikes.isEmpty()) {
        // Plants the bike list by dispatching a Bikes answer directly, with no request made for
        // it.
        ApiTestAccess::dispatchReply(f.api, PendingRequest{RequestKind::Bikes, QString(), 0},
                                     ApiFixture::json("{\"success\":true,\"data\":" + bikes + '}').toMap());
    }
    // Clearing here leaves f.sent() holding only the request made by joinChallenge.
    f.http->requests.clear();
    f.api.joinChallenge(5);
    QCOMPARE(f.sent(), QStringList{"PUT /challenges/signup"});
    QCOMPARE(f.lastBody(), body);
}

void TestApiChallenges::leave()
{
    ApiFixture f;
    f.api.leaveChallenge(6);
    QCOMPARE(f.sent(), QStringList{"POST /challenges/signoff"});
    QCOMPARE(f.lastBody(), QByteArray(R"({"challengeId":6})"));
}

// A non-positive challenge id or an empty date list stops each call before sending. Once signed
// out, even valid calls send nothing, and none of these refusals sets an error.
void TestApiChallenges::guardsSendNothing()
{
    ApiFixture f;
    QSignalSpy errors(&f.api, &Api::lastErrorChanged);
    f.api.joinChallenge(0);
    f.api.leaveChallenge(-3);
    f.api.fetchJourneyLogs(0);
    f.api.saveCyclingDays(7, QStringList(), true);
    f.api.saveCyclingDays(0, QStringList{"2024-05-01"}, true);
    f.api.deleteCyclingDays(7, QStringList());
    f.api.deleteCyclingDays(-1, QStringList{"2024-05-01"});
    f.api.addCyclingDay(0, QDate(2024, 5, 1));
    QVERIFY(f.http->requests.isEmpty());

    f.signOut();
    f.api.fetchChallenges();
    f.api.joinChallenge(5);
    f.api.leaveChallenge(5);
    f.api.fetchJourneyLogs(5);
    f.api.saveCyclingDays(5, QStringList{"2024-05-01"}, true);
    f.api.deleteCyclingDays(5, QStringList{"2024-05-01"});
    // An invalid date would mean today, as the "add today" row shows, so only the sign-out stops
    // this call.
    f.api.addCyclingDay(5, QDate());
    QVERIFY(f.http->requests.isEmpty());
    QCOMPARE(errors.count(), 0);
}

void TestApiChallenges::cyclingDayBodies_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("dates");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("countDay");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("body");

    // Dates go out exactly as given, with no trimming or validation. Delete always sends countDay
    // true, whatever the countDay column says. Adding a day always sends one ISO date with
    // countDay true.
    QTest::newRow("save, texts as given")
        << "save" << QStringList{"2024-05-01", " 2024-05-02 ", "not a date"} << QDate() << false
        << "PUT /journeylog/save"
        << QByteArray(R"({"challengeId":7,"countDay":false,"dates":["2024-05-01"," 2024-05-02 ","not a date"]})");
    QTest::newRow("save, one day") << "save" << QStringList{"2024-05-01"} << QDate() << true << "PUT /journeylog/save"
                                   << QByteArray(R"({"challengeId":7,"countDay":true,"dates":["2024-05-01"]})");
    QTest::newRow("delete") << "delete" << QStringList{"2024-05-01"} << QDate() << false
                            << "DELETE /journeylog/delete"
                            << QByteArray(R"({"challengeId":7,"countDay":true,"dates":["2024-05-01"]})");
    QTest::newRow("add a day") << "add" << QStringList() << QDate(2024, 2, 29) << false << "PUT /journeylog/save"
                               << QByteArray(R"({"challengeId":7,"countDay":true,"dates":["2024-02-29"]})");
    // The clock stands at 2023-11-30 00:30 local time, still the 29th in UTC.
    QTest::newRow("add today") << "add" << QStringList() << QDate() << false << "PUT /journeylog/save"
                               << QByteArray(R"({"challengeId":7,"countDay":true,"dates":["2023-11-30"]})");
}

void TestApiChallenges::cyclingDayBodies()
{
    QFETCH(QString, action);
    QFETCH(QStringList, dates);
    QFETCH(QDate, day);
    QFETCH(bool, countDay);
    QFETCH(QString, request);
    QFETCH(QByteArray, body);

    ApiFixture f;
    f.setNow(QDateTime(QDate(2023, 11, 30), QTime(0, 30), Qt::LocalTime));
    if (action == QLatin1String("save"))
        f.api.saveCyclingDays(7, dates, countDay);
    else if (action == QLatin1String("delete"))
        f.api.deleteCyclingDays(7, dates);
    else
        f.api.addCyclingDay(7, day);

    QCOMPARE(f.sent(), QStringList{request});
    QCOMPARE(f.lastBody(), body);
    // The pending entry of the request keeps challenge 7, which later decides the follow-up fetch
    // of journey logs.
    QCOMPARE(ApiTestAccess::pending(f.api).value(f.http->requests.last().tag).challengeId, 7LL);
}

void TestApiChallenges::actionFollowUps_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<qlonglong>("followUpChallenge"); // of the first follow-up

    // Join and leave are followed by the challenge lists and the dashboard, and their first
    // follow-up carries challenge 0. Saving or deleting days is followed by that challenge's
    // journey logs and the dashboard.
    QTest::newRow("join") << "join" << QStringList{"PUT /challenges/signup", "GET /challenges/active", "GET /dashboard"}
                          << 0LL;
    QTest::newRow("leave") << "leave"
                           << QStringList{"POST /challenges/signoff", "GET /challenges/active", "GET /dashboard"}
                           << 0LL;
    QTest::newRow("save days") << "save"
                               << QStringList{"PUT /journeylog/save", "GET /journeylogs?challengeId=7", "GET /dashboard"}
                               << 7LL;
    QTest::newRow("delete days")
        << "delete" << QStringList{"DELETE /journeylog/delete", "GET /journeylogs?challengeId=7", "GET /dashboard"}
        << 7LL;
}

void TestApiChallenges::actionFollowUps()
{
    QFETCH(QString, action);
    QFETCH(QStringList, expected);
    QFETCH(qlonglong, followUpChallenge);

    ApiFixture f;
    if (action == QLatin1String("join"))
        f.api.joinChallenge(7);
    else if (action == QLatin1String("leave"))
        f.api.leaveChallenge(7);
    else if (action == QLatin1String("save"))
        f.api.saveCyclingDays(7, QStringList{"2024-05-01"}, true);
    else
        f.api.deleteCyclingDays(7, QStringList{"2024-05-01"});

    // Accepting the action sends both follow-ups at once, so f.sent() already lists all three
    // requests.
    QVERIFY(f.accept(expected.first(), "{}"));
    QCOMPARE(f.sent(), expected);
    // GET requests carry no body, and every request, follow-ups included, sends the session cookie
    // built from the stored token.
    for (const RecordingHttp::Request &r : qAsConst(f.http->requests)) {
        QVERIFY(r.body.isEmpty() || r.method != QLatin1String("GET"));
        QCOMPARE(r.header(QStringLiteral("Cookie")), QStringLiteral("fw_login=") + ApiFixture::token());
    }
    const auto &pending = ApiTestAccess::pending(f.api);
    QCOMPARE(pending.value(f.http->requests.at(1).tag).challengeId, followUpChallenge);
    QCOMPARE(pending.value(f.http->requests.at(2).tag).kind, RequestKind::Dashboard);
}

void TestApiChallenges::followUpsAfterSignOut()
{
    ApiFixture f;
    f.api.joinChallenge(7);
    f.api.saveCyclingDays(7, QStringList{"2024-05-01"}, true);
    // Logging out while both actions are still open. The recorded list below shows that logout
    // itself sent no request here.
    f.api.logout();
    QVERIFY(f.accept("PUT /challenges/signup", "{}"));
    QVERIFY(f.accept("PUT /journeylog/save", "{}"));

    // Answers of the ended session ask for nothing more.
    QCOMPARE(f.sent(), (QStringList{"PUT /challenges/signup", "PUT /journeylog/save"}));
    QCOMPARE(f.api.readLastError(), QString());
}

// A refused action triggers neither the list fetch nor the dashboard fetch, so only the two
// actions stay recorded.
void TestApiChallenges::refusedActionsFetchNothing()
{
    ApiFixture f;
    f.api.joinChallenge(7);
    f.api.deleteCyclingDays(7, QStringList{"2024-05-01"});
    QVERIFY(f.refuse("PUT /challenges/signup"));
    QVERIFY(f.refuse("DELETE /journeylog/delete"));
    QCOMPARE(f.http->requests.size(), 2);
}

void TestApiChallenges::journeyLogsAnswer_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("count");

    // Logs come either as a bare list or as a list under "journeylogs". Any other key gives no
    // logs.
    QTest::newRow("list") << QByteArray(R"([{"date":"2024-05-01"}])") << 1;
    QTest::newRow("key") << QByteArray(R"({"journeylogs":[{"date":"2024-05-01"},{"date":"2024-05-02"}]})") << 2;
    QTest::newRow("empty list") << QByteArray("[]") << 0;
    QTest::newRow("other key") << QByteArray(R"({"logs":[{"date":"2024-05-01"}]})") << 0;
}

void TestApiChallenges::journeyLogsAnswer()
{
    QFETCH(QByteArray, data);
    QFETCH(int, count);

    ApiFixture f;
    // Preloading challenge 3 shows that the old logs stay until the new answer arrives, then get
    // replaced. Because the spy is made after the preload, the signal counted is only the one from
    // the new answer.
    loadJourneyLogs(f, 3, R"([{"date":"2020-01-01"},{"date":"2020-01-02"},{"date":"2020-01-03"}])");
    QSignalSpy changed(&f.api, &Api::journeyLogsChanged);
    f.api.fetchJourneyLogs(7);
    QCOMPARE(f.api.property("journeyChallenge").toLongLong(), 3LL); // until the answer
    QVERIFY(f.accept("GET /journeylogs?challengeId=7", data));
    QCOMPARE(f.api.property("journeyLogs").toList().size(), count);
    QCOMPARE(f.api.loggedDayCount(), count);
    QCOMPARE(f.api.property("journeyChallenge").toLongLong(), 7LL);
    QCOMPARE(changed.count(), 1);
}

// The answer for challenge 8 arrives first and the one for 7 last. The state follows the last
// answer to arrive, not the last request made.
void TestApiChallenges::lastJourneyLogsAnswerWins()
{
    ApiFixture f;
    f.api.fetchJourneyLogs(7);
    f.api.fetchJourneyLogs(8);
    QVERIFY(f.accept("GET /journeylogs?challengeId=8", R"([{"date":"2024-05-08"}])"));
    QVERIFY(f.accept("GET /journeylogs?challengeId=7", R"([{"date":"2024-05-07"}])"));
    QCOMPARE(f.api.property("journeyChallenge").toLongLong(), 7LL);
    QVERIFY(f.api.dayIsLogged(QStringLiteral("2024-05-07")));
    QVERIFY(!f.api.dayIsLogged(QStringLiteral("2024-05-08")));
}

void TestApiChallenges::monthGridShape_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("cells");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("before"); // cells of the month before
    QTest::addColumn<int>("after");  // cells of the month after

    // Weeks run Monday to Sunday, and the grid spans whole weeks. For 2024-09, the 1st is a
    // Sunday, so 26 to 31 August come before it. The 30th is a Monday, so 1 to 6 October follow.
    // That gives 6 + 30 + 6 = 42 cells.
    QTest::newRow("2021-02, four weeks") << 2021 << 2 << 28 << "2021-02-01" << "2021-02-28" << 0 << 0;
    // 1 February 2015 was a Sunday: six days of January come first.
    QTest::newRow("2015-02, five weeks") << 2015 << 2 << 35 << "2015-01-26" << "2015-03-01" << 6 << 1;
    QTest::newRow("2024-09, six weeks") << 2024 << 9 << 42 << "2024-08-26" << "2024-10-06" << 6 << 6;
    QTest::newRow("2024-02, leap day") << 2024 << 2 << 35 << "2024-01-29" << "2024-03-03" << 3 << 3;
    QTest::newRow("2023-12, into the new year") << 2023 << 12 << 35 << "2023-11-27" << "2023-12-31" << 4 << 0;
    // 1900 is the earliest year accepted, and 1 January 1900 was a Monday, so no December cells
    // come before it.
    QTest::newRow("1900-01, the first month") << 1900 << 1 << 35 << "1900-01-01" << "1900-02-04" << 0 << 4;
}

void TestApiChallenges::monthGridShape()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, cells);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, before);
    QFETCH(int, after);

    ApiFixture f;
    const QVariantList grid = f.api.monthGrid(year, month);
    QCOMPARE(grid.size(), cells);
    QCOMPARE(grid.first().toMap().value("date").toString(), first);
    QCOMPARE(grid.last().toMap().value("date").toString(), last);

    const QStringList keys{"date", "day", "future", "inMonth", "logged", "today"};
    QDate expected = QDate::fromString(first, Qt::ISODate);
    // Every grid starts on a Monday, and each following cell is the next calendar day.
    QCOMPARE(expected.dayOfWeek(), 1);
    for (int i = 0; i < grid.size(); ++i) {
        const QVariantMap cell = grid.at(i).toMap();
        // Each cell has exactly these six keys. QVariantMap keys come out sorted, so the list is
        // given in that order.
        QCOMPARE(cell.keys(), keys);
        QCOMPARE(cell.value("date").toString(), expected.toString(Qt::ISODate));
        QCOMPARE(cell.value("day").type(), QVariant::Int);
        QCOMPARE(cell.value("day").toInt(), expected.day());
        // inMonth is true only between the leading cells of the month before and the trailing
        // cells of the month after.
        QCOMPARE(cell.value("inMonth").toBool(), i >= before && i < cells - after);
        expected = expected.addDays(1);
    }
    // The grid is computed locally and sends no request.
    QVERIFY(f.http->requests.isEmpty());
}

void TestApiChallenges::monthGridInvalid_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");

    // Years before 1900 and months outside 1 to 12 give an empty list.
    QTest::newRow("1899") << 1899 << 5;
    QTest::newRow("year 0") << 0 << 5;
    QTest::newRow("negative year") << -2024 << 5;
    QTest::newRow("month 0") << 2024 << 0;
    QTest::newRow("month 13") << 2024 << 13;
    QTest::newRow("month -1") << 2024 << -1;
}

void TestApiChallenges::monthGridInvalid()
{
    QFETCH(int, year);
    QFETCH(int, month);
    ApiFixture f;
    QVERIFY(f.api.monthGrid(year, month).isEmpty());
}

void TestApiChallenges::monthGridTodayAndFuture()
{
    ApiFixture f;
    f.setNow(QDateTime(QDate(2024, 9, 15), QTime(12, 0), Qt::LocalTime));
    const QVariantList grid = f.api.monthGrid(2024, 9);
    int todays = 0;
    for (const QVariant &c : grid) {
        const QVariantMap cell = c.toMap();
        const QDate day = QDate::fromString(cell.value("date").toString(), Qt::ISODate);
        QCOMPARE(cell.value("today").toBool(), day == QDate(2024, 9, 15));
        QCOMPARE(cell.value("future").toBool(), day > QDate(2024, 9, 15));
        todays += cell.value("today").toBool();
    }
    QCOMPARE(todays, 1);

    // The August 2024 grid runs to Sunday 1 September, so every cell lies before the fixed 15
    // September.
    for (const QVariant &c : f.api.monthGrid(2024, 8)) // ends on 1 September
        QVERIFY(!c.toMap().value("future").toBool() && !c.toMap().value("today").toBool());
    // The November 2024 grid starts on 28 October, after 15 September, so every cell is in the
    // future.
    for (const QVariant &c : f.api.monthGrid(2024, 11))
        QVERIFY(c.toMap().value("future").toBool() && !c.toMap().value("today").toBool());
}

// Shortly after midnight local time it is still yesterday in UTC; the grid
// follows the phone's calendar.
void TestApiChallenges::monthGridUsesTheLocalDate()
{
    ApiFixture f;
    const QDateTime now(QDate(2024, 10, 1), QTime(0, 30), Qt::LocalTime);
    QCOMPARE(now.toUTC().date(), QDate(2024, 9, 30)); // the test's time zone is ahead of UTC
    f.setNow(now);
    for (const QVariant &c : f.api.monthGrid(2024, 9)) {
        const QVariantMap cell = c.toMap();
        QCOMPARE(cell.value("today").toBool(), cell.value("date").toString() == QLatin1String("2024-10-01"));
    }
}

// Uses the Api's own clock, with no setNow. The date is read twice so that a midnight falling
// between the two reads skips the test instead of failing it.
void TestApiChallenges::monthGridOnTheRealClock()
{
    ApiFixture f;
    const QDate today = QDate::currentDate();
    const QVariantList grid = f.api.monthGrid(today.year(), today.month());
    if (QDate::currentDate() != today)
        QSKIP("midnight passed during the test");
    QStringList todays;
    for (const QVariant &c : grid) {
        if (c.toMap().value("today").toBool())
            todays << c.toMap().value("date").toString();
    }
    QCOMPARE(todays, QStringList{today.toString(Qt::ISODate)});
}

void TestApiChallenges::loggedDays()
{
    ApiFixture f;
    QCOMPARE(f.api.loggedDayCount(), 0);
    QVERIFY(!f.api.dayIsLogged(QString()));

    // Three entries: a timestamp, a plain date, and one without a date. loggedDayCount counts
    // entries, so the undated one counts too.
    loadJourneyLogs(f, 7, R"([{"date":"2024-05-01T08:00:00"},{"date":"2024-05-03"},{"id":4}])");
    QCOMPARE(f.api.loggedDayCount(), 3);
    QVERIFY(f.api.dayIsLogged(QStringLiteral("2024-05-01")));
    QVERIFY(f.api.dayIsLogged(QStringLiteral("2024-05-03")));
    QVERIFY(!f.api.dayIsLogged(QStringLiteral("2024-05-02")));
    // Only the whole day matches. The timestamp marks 2024-05-01, but neither the full timestamp
    // nor a month prefix counts as a logged day.
    QVERIFY(!f.api.dayIsLogged(QStringLiteral("2024-05")));
    QVERIFY(!f.api.dayIsLogged(QStringLiteral("2024-05-01T08:00:00")));
    // The undated entry registers as the empty day, so this check holds here but fails before any
    // logs are loaded.
    QVERIFY(f.api.dayIsLogged(QString())); // the entry without a date

    QStringList logged;
    for (const QVariant &c : f.api.monthGrid(2024, 5)) {
        if (c.toMap().value("logged").toBool())
            logged << c.toMap().value("date").toString();
    }
    // Only the two dated days mark cells. The undated entry marks none.
    QCOMPARE(logged, (QStringList{"2024-05-01", "2024-05-03"}));
}

VANTEL_TEST_CORE_MAIN(TestApiChallenges)

#include "tst_apichallenges.moc"
