/*
 * Tests the goal requests of the client through ApiFixture, which records each request the Api
 * would send and lets a test answer, refuse or fail it. Each test builds a fresh fixture, calls
 * saveGoal, deleteGoal, selectGoal or fetchGoals, and checks the method and path, the exact JSON
 * body, or the goal properties after a reply. A signed-out fixture or a rejected argument must
 * leave the request list empty. The save body ends with a "secure" field whose expected value
 * comes from saltDigest, and a separate test checks that this value never reaches the log file or
 * the warning output.
 */
#include "apifixture.h"
#include "deployment.h"
#include "testmain.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

// Goals: saving with its digest and default dates, deleting, selecting, and
// the merged goal list.
class TestApiGoals : public QObject
{
    Q_OBJECT

private slots:
    void saveBody_data();
    void saveBody();
    void saveGuards();
    void secureDigest();
    void digestNeverPrinted();
    void goalActions_data();
    void goalActions();
    void goalsAnswer_data();
    void goalsAnswer();
    void actionAnswerFetchesGoals();
};

namespace {
// Filled by collectWarnings while it is the installed message handler; digestNeverPrinted clears
// it first, so it holds only that test's output.
QStringList warnings;

// Lowercase hex MD5 of the deployment salt alone, with no goal or user data mixed in; the tests
// expect the client to send exactly this text.
QByteArray saltDigest()
{
    return QCryptographicHash::hash(QByteArray(Deployment::loginSalt), QCryptographicHash::Md5).toHex();
}

void collectWarnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    warnings << message;
}
}

void TestApiGoals::saveBody_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<double>("kilometer");
    QTest::addColumn<QDate>("von");
    QTest::addColumn<QDate>("bis");
    QTest::addColumn<qlonglong>("goalId");
    // Keys appear in sorted order, so the bytes of the expected body can be compared directly with
    // what was sent.
    QTest::addColumn<QByteArray>("body"); // without "secure", which comes last

    // With no dates given, the start is today and the end is three months later, held to the
    // month's last day: 2023-11-30 plus three months is 2024-02-29 in the leap year.
    QTest::newRow("end of November") << QDate(2023, 11, 30) << "Alpen" << "" << 500.0 << QDate() << QDate() << 0LL
                                     << QByteArray(R"({"dateEnd":"2024-02-29","dateStart":"2023-11-30",)"
                                                   R"("description":"","distance":500,"goalId":null,"name":"Alpen"})");
    // 2024-01-15 plus three months gives 2024-04-15. Goal id 0 is sent as null.
    QTest::newRow("middle of January") << QDate(2024, 1, 15) << "Alpen" << "" << 500.0 << QDate() << QDate() << 0LL
                                       << QByteArray(R"({"dateEnd":"2024-04-15","dateStart":"2024-01-15",)"
                                                     R"("description":"","distance":500,"goalId":null,"name":"Alpen"})");
    // Only the name is trimmed; the description keeps its spaces and line break. The start falls
    // after the end, and both are sent as given without being swapped.
    QTest::newRow("trimmed name, description as given")
        << QDate(2024, 1, 15) << " \t Alpen Tour \n" << "  viel\nHöhe  " << 12.5 << QDate(2024, 3, 1)
        << QDate(2024, 2, 1) << 42LL
        << QByteArray("{\"dateEnd\":\"2024-02-01\",\"dateStart\":\"2024-03-01\",\"description\":\"  viel\\nH\xc3\xb6he  \","
                      "\"distance\":12.5,\"goalId\":42,\"name\":\"Alpen Tour\"}");
    // A null description goes out as an empty string, not as JSON null.
    QTest::newRow("null description is text") << QDate(2024, 1, 15) << "A" << QString() << 1.0 << QDate(2024, 1, 1)
                                              << QDate(2024, 1, 31) << 5LL
                                              << QByteArray(R"({"dateEnd":"2024-01-31","dateStart":"2024-01-01",)"
                                                            R"("description":"","distance":1,"goalId":5,"name":"A"})");
    // A negative id is sent as null, the same as 0. With only the start given, the end is still
    // counted from today (2024-04-15), not from the start. A negative distance is passed through
    // unchanged.
    QTest::newRow("negative id is new") << QDate(2024, 1, 15) << "A" << "d" << -3.0 << QDate(2024, 1, 1) << QDate()
                                        << -7LL
                                        << QByteArray(R"({"dateEnd":"2024-04-15","dateStart":"2024-01-01",)"
                                                      R"("description":"d","distance":-3,"goalId":null,"name":"A"})");
}

void TestApiGoals::saveBody()
{
    QFETCH(QDate, today);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(double, kilometer);
    QFETCH(QDate, von);
    QFETCH(QDate, bis);
    QFETCH(qlonglong, goalId);
    QFETCH(QByteArray, body);

    // The expected dateStart is the local date, so this row fails if the client takes the date
    // from UTC in a zone east of UTC.
    ApiFixture f;
    // Half past midnight local time, still the day before in UTC.
    f.setNow(QDateTime(today, QTime(0, 30), Qt::LocalTime));
    f.api.saveGoal(name, description, kilometer, von, bis, goalId);
    QCOMPARE(f.sent(), QStringList{"POST /goal/save"});

    // Keys in sorted order, "secure" last.
    body.chop(1);
    body += R"(,"secure":")" + saltDigest() + "\"}";
    QCOMPARE(f.lastBody(), body);
}

void TestApiGoals::saveGuards()
{
    ApiFixture f;
    // A name that is only whitespace counts as empty, and this applies to an existing goal id as
    // well as to a new one.
    f.api.saveGoal(QStringLiteral(" \t "), QStringLiteral("d"), 10, QDate(), QDate(), 0);
    f.api.saveGoal(QString(), QStringLiteral("d"), 10, QDate(), QDate(), 3);
    f.signOut();
    f.api.saveGoal(QStringLiteral("Alpen"), QString(), 10, QDate(), QDate(), 0);
    // None of the three calls may send anything: a blank name, a null name, or being signed out
    // with a valid name.
    QVERIFY(f.http->requests.isEmpty());
}

// The digest is of the salt alone: the same for every goal and every user.
void TestApiGoals::secureDigest()
{
    ApiFixture f;
    f.api.saveGoal(QStringLiteral("A"), QStringLiteral("a"), 1, QDate(), QDate(), 0);
    // The user name and password are changed between the two saves, and the digest must not depend
    // on either of them.
    ApiTestAccess::loginUser(f.api) = QStringLiteral("someone@example.invalid");
    ApiTestAccess::loginPassword(f.api) = QStringLiteral("geheim");
    f.api.saveGoal(QStringLiteral("B"), QStringLiteral("b"), 2, QDate(2024, 1, 1), QDate(2024, 2, 1), 9);

    const QString first = ApiFixture::json(f.http->requests.at(0).body).toMap().value("secure").toString();
    const QString second = ApiFixture::json(f.http->requests.at(1).body).toMap().value("secure").toString();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(first).hasMatch());
    QCOMPARE(second, first);
    QCOMPARE(first.toLatin1(), saltDigest());
}

void TestApiGoals::digestNeverPrinted()
{
    const QString logPath =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/verlauf.log");
    // Remove any old log so the checks below only see what this test writes.
    QFile::remove(logPath);
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    {
        ApiFixture f;
        f.api.saveGoal(QStringLiteral("A"), QStringLiteral("a"), 1, QDate(), QDate(), 0);
        // Answer with an HTML error page and status 502, then refuse the second save; both failure
        // paths write to the log and to the warnings.
        QVERIFY(f.answer("POST /goal/save", "<html>no</html>", 502));
        f.api.saveGoal(QStringLiteral("A"), QStringLiteral("a"), 1, QDate(), QDate(), 0);
        QVERIFY(f.refuse("POST /goal/save"));
    }
    qInstallMessageHandler(previous);

    const QByteArray digest = saltDigest();
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll() + warnings.join(QLatin1Char('\n')).toUtf8();
    // These two checks show that output was really produced, so the absence checks below are not
    // passing on empty input.
    QVERIFY(written.contains("POST /goal/save")); // the log was written
    QVERIFY(!warnings.isEmpty());                 // and so was the warning
    QVERIFY(!written.contains(digest));
    // Neither the digest nor the raw salt may appear anywhere.
    QVERIFY(!written.contains(Deployment::loginSalt));
}

void TestApiGoals::goalActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<qlonglong>("goalId");
    QTest::addColumn<bool>("dabei");
    // An empty request means the call must send nothing, whether signed in or not.
    QTest::addColumn<QString>("request"); // empty: nothing sent

    QTest::newRow("delete") << "delete" << 4LL << false << "DELETE /goal/delete";
    // Goal 0 is not deleted, and goal -1 below is not selected.
    QTest::newRow("delete 0") << "delete" << 0LL << false << QString();
    QTest::newRow("select") << "select" << 9LL << true << "POST /goal/select";
    // The same endpoint family is used: dabei false picks the unselect path, not a flag in the
    // body.
    QTest::newRow("unselect") << "select" << 9LL << false << "POST /goal/unselect";
    QTest::newRow("select -1") << "select" << -1LL << true << QString();
}

void TestApiGoals::goalActions()
{
    QFETCH(QString, action);
    QFETCH(qlonglong, goalId);
    QFETCH(bool, dabei);
    QFETCH(QString, request);

    // Each row runs twice, and the signed-out run must never send.
    for (const bool signedIn : {true, false}) {
        ApiFixture f;
        if (!signedIn)
            f.signOut();
        if (action == QLatin1String("delete"))
            f.api.deleteGoal(goalId);
        else
            f.api.selectGoal(goalId, dabei);
        if (request.isEmpty() || !signedIn) {
            QVERIFY(f.http->requests.isEmpty());
            continue;
        }
        QCOMPARE(f.sent(), QStringList{request});
        // The only body field is the numeric goalId, for example {"goalId":4}.
        QCOMPARE(f.lastBody(), QByteArray("{\"goalId\":") + QByteArray::number(goalId) + '}');
    }
}

void TestApiGoals::goalsAnswer_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("goals");
    QTest::addColumn<QByteArray>("templates");

    // goals is the personal list followed by the selected list, and goalTemplates is the
    // predefined list.
    QTest::newRow("merged") << QByteArray(R"({"personal":[{"id":1},{"id":2}],"selected":[{"id":3}],)"
                                          R"("predefined":[{"id":4}]})")
                            << QByteArray(R"([{"id":1},{"id":2},{"id":3}])") << QByteArray(R"([{"id":4}])");
    // An id found in both lists appears twice, because no duplicates are removed.
    QTest::newRow("goal in both lists") << QByteArray(R"({"personal":[{"id":1}],"selected":[{"id":1}]})")
                                        << QByteArray(R"([{"id":1},{"id":1}])") << QByteArray("[]");
    // A personal value that is not an array is ignored while selected is still used, and missing
    // predefined gives an empty template list.
    QTest::newRow("selected only") << QByteArray(R"({"personal":{"id":1},"selected":[{"id":3}]})")
                                   << QByteArray(R"([{"id":3}])") << QByteArray("[]");
    // A data value that is not an object empties both lists instead of keeping the old ones.
    QTest::newRow("data no object") << QByteArray(R"([{"personal":[{"id":1}]}])") << QByteArray("[]")
                                    << QByteArray("[]");
}

void TestApiGoals::goalsAnswer()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, goals);
    QFETCH(QByteArray, templates);

    ApiFixture f;
    f.api.fetchGoals();
    // fetchGoals sends a GET with no body.
    QCOMPARE(f.sent(), QStringList{"GET /goals"});
    QVERIFY(f.lastBody().isEmpty());
    // Prime the state with old entries so the second reply must replace them rather than add to
    // them.
    QVERIFY(f.accept("GET /goals", R"({"personal":[{"old":1}],"predefined":[{"old":2}]})"));

    // The spy is created after the priming reply, so the count of 1 belongs only to the second
    // fetch.
    QSignalSpy changed(&f.api, &Api::goalsChanged);
    f.api.fetchGoals();
    QVERIFY(f.accept("GET /goals", data));
    QCOMPARE(Json::serialize(f.api.property("goals")), goals);
    QCOMPARE(Json::serialize(f.api.property("goalTemplates")), templates);
    QCOMPARE(changed.count(), 1);
}

void TestApiGoals::actionAnswerFetchesGoals()
{
    ApiFixture f;
    QSignalSpy changed(&f.api, &Api::goalsChanged);
    f.api.selectGoal(9, true);
    // An accepted select triggers a fresh GET /goals, and goalsChanged waits until that reply
    // arrives.
    QVERIFY(f.accept("POST /goal/select", "{}"));
    QCOMPARE(f.sent(), (QStringList{"POST /goal/select", "GET /goals"}));
    QCOMPARE(changed.count(), 0);

    f.api.deleteGoal(9);
    QVERIFY(f.refuse("DELETE /goal/delete"));
    // A refused delete does not refetch, so the count stays at select, goals and delete.
    QCOMPARE(f.http->requests.size(), 3);

    f.api.saveGoal(QStringLiteral("A"), QString(), 1, QDate(), QDate(), 0);
    f.signOut();
    // The save answer arrives after sign-out, and no refetch follows it.
    QVERIFY(f.accept("POST /goal/save", "{}"));
    QCOMPARE(f.http->requests.size(), 4); // nothing once signed out
}

VANTEL_TEST_CORE_MAIN(TestApiGoals)

#include "tst_apigoals.moc"
