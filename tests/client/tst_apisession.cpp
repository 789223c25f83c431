/*
 * Checks the session side of Api against a RecordingHttp transport and a Settings store, both
 * created fresh by init for each test function and released by cleanup. It covers the sign-in body
 * and its single lower-case retry, each way a session token arrives (body, cookie, dashboard),
 * which answers still belong to the running session and which of an ended one are ignored, resume
 * from a stored token, what logout empties and keeps, and the person record and display name.
 * Helpers answer the latest open request to a path and snapshot every readable property plus
 * internals from ApiTestAccess. Many tests attach signal handlers that sign out or in again in the
 * middle of an answer, to check how Api copes with being re-entered.
 */
#include "api.h"
#include "apitestaccess.h"
#include "deployment.h"
#include "json.h"
#include "recordinghttp.h"
#include "settings.h"
#include "testmain.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

// Sign-in with its one retry, the session token, resume, logout and the
// person record, driven through a recording transport.
class TestApiSession : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after every test function and every data row.
    void init();
    void cleanup();

    void signInBody();
    void retry_data();
    void retry();
    void newLoginEndsRetry();
    void token_data();
    void token();
    void answerWithoutToken();
    void answerWithoutTokenWhileSignedIn();
    void secretsStayOutOfLogAndWarnings();
    void loginCookie_data();
    void loginCookie();
    void lateAnswerAfterLogout_data();
    void lateAnswerAfterLogout();
    void oldSessionSparesNewOne_data();
    void oldSessionSparesNewOne();
    void unauthorizedBeforeNewSignIn();
    void endedSessionChangesNothing_data();
    void endedSessionChangesNothing();
    void lateRefusalDuringNextSignIn_data();
    void lateRefusalDuringNextSignIn();
    void twoSignInsOnTheirWay();
    void latestSignInDecides_data();
    void latestSignInDecides();
    void newAccountStartsEmpty_data();
    void newAccountStartsEmpty();
    void signInFromLogoutHandler();
    void signInCookieAfterHandlerSignsOut_data();
    void signInCookieAfterHandlerSignsOut();
    void signInAfterErrorHandlerSignsOut_data();
    void signInAfterErrorHandlerSignsOut();
    void failedAnswerAfterBusyHandler_data();
    void failedAnswerAfterBusyHandler();
    void signOutWhileNewAccountIsEmptied();
    void signInFailingInsideTheSend();
    void endedSearchEnds_data();
    void endedSearchEnds();
    void cookiesRotateInsideSession_data();
    void cookiesRotateInsideSession();
    void tokenThatCannotBeCarried_data();
    void tokenThatCannotBeCarried();
    void resume();
    void resumeWithoutStoredToken();
    void resumeStartsSession();
    void resumeWhoseHandlerSignsOut_data();
    void resumeWhoseHandlerSignsOut();
    void personAnswer_data();
    void personAnswer();
    void logoutSignalsInOrder();
    void logoutKeeps();
    void logoutWhileSignedOut();
    void displayName_data();
    void displayName();
    void updatePerson();
    void updatePersonNeedsSignIn();

private:
    using Reply = QPair<int, QByteArray>;
    // Matches the whole path including any query, so "/friends" does not pick up
    // "/friends/search?query=...".
    QList<RecordingHttp::Request> requestsTo(const QString &path) const;
    QVariantMap bodyOf(const RecordingHttp::Request &request) const;
    // Answers the latest open request to a path.
    void answer(const QString &path, const QByteArray &body, const QList<QPair<QString, QString>> &cookies = {});
    // Builds the expected "secure" value: an MD5 of user, password and the deployment salt, as
    // lower-case hex.
    static QString digest(const QString &user, const QString &password);
    // Signs in through a sign-in answer with the token "TOK-" + name.
    void signInAs(const QString &name);
    // Everything of the client an answer could change, but the busy count.
    QVariantMap state() const;
    // The properties that hold one account's data.
    QVariantMap accountData() const;

    // Created in init and deleted in cleanup, so every test starts with a new client.
    Settings *settings = nullptr;
    RecordingHttp *http = nullptr;
    Api *api = nullptr;
};

namespace {
// A success with empty data, for answers whose content does not matter.
const QByteArray kAccepted = R"({"success":true,"data":{}})";

// Builds a refusal in the service's answer shape; the error code decides whether a sign-in is
// retried.
QByteArray refusal(const QString &error, const QString &message)
{
    return Json::serialize(QVariantMap{{"success", false}, {"error", error}, {"message", message}});
}
}

void TestApiSession::init()
{
    settings = new Settings;
    // Stored values are emptied so a token or e-mail left in Settings from earlier cannot start a
    // session by itself.
    settings->setToken(QString());
    settings->setEmail(QString());
    http = new RecordingHttp;
    // No parent is given, so the client is deleted explicitly in cleanup.
    api = new Api(http, settings, nullptr);
}

void TestApiSession::cleanup()
{
    delete api;
    delete settings;
}

QList<RecordingHttp::Request> TestApiSession::requestsTo(const QString &path) const
{
    QList<RecordingHttp::Request> out;
    for (const RecordingHttp::Request &r : http->requests) {
        if (r.path == path)
            out << r;
    }
    return out;
}

QVariantMap TestApiSession::bodyOf(const RecordingHttp::Request &request) const
{
    return Json::parse(request.body).toMap();
}

void TestApiSession::answer(const QString &path, const QByteArray &body, const QList<QPair<QString, QString>> &cookies)
{
    // The message names the path, because a missing open request is the usual failure here.
    QVERIFY2(http->answerLatest(path, 200, body, cookies), qPrintable("no open request to " + path));
}

void TestApiSession::signInAs(const QString &name)
{
    api->login(name, QStringLiteral("pw"));
    // The token is "TOK-" plus the name, so tests can tell whose session is running.
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"TOK-)" + name.toUtf8() + "\"}}");
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("TOK-") + name);
}

QVariantMap TestApiSession::state() const
{
    QVariantMap out;
    const QMetaObject *meta = api->metaObject();
    // Starting at propertyOffset leaves out QObject's own properties, so only Api's properties are
    // collected.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // busy is left out because every answer changes the busy count, even one that must change
        // nothing else.
        if (QLatin1String(property.name()) != QLatin1String("busy"))
            out.insert(QString::fromLatin1(property.name()), property.read(api));
    }
    // Internals go in under keys in brackets, which cannot clash with property names.
    out.insert(QStringLiteral("(token)"), ApiTestAccess::sessionToken(*api));
    out.insert(QStringLiteral("(stored token)"), settings->token());
    out.insert(QStringLiteral("(e-mail)"), settings->email());
    out.insert(QStringLiteral("(user)"), ApiTestAccess::loginUser(*api));
    out.insert(QStringLiteral("(password)"), ApiTestAccess::loginPassword(*api));
    out.insert(QStringLiteral("(retrying)"), ApiTestAccess::reloginInProgress(*api));
    out.insert(QStringLiteral("(queue)"), ApiTestAccess::uploadQueue(*api));
    out.insert(QStringLiteral("(places of)"), ApiTestAccess::poiChallengeId(*api));
    return out;
}

QVariantMap TestApiSession::accountData() const
{
    // What remains after these removals belongs to one account's data, such as person, dashboard,
    // bikes and search results.
    QVariantMap out = state();
    for (const char *key : {"loggedIn", "displayName", "lastError", "(token)", "(stored token)", "(e-mail)", "(user)",
                            "(password)", "(retrying)", "(queue)"})
        out.remove(QLatin1String(key));
    return out;
}

QString TestApiSession::digest(const QString &user, const QString &password)
{
    // The salt is appended after the password, matching what the client sends; its value stays in
    // Deployment.
    const QByteArray input = user.toUtf8() + password.toUtf8() + QByteArray(Deployment::loginSalt);
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex());
}

void TestApiSession::signInBody()
{
    // A stale error is set first, so the check below proves that login clears it.
    ApiTestAccess::setLastError(*api, QStringLiteral("old failure"));
    // The user name has blanks and a tab around it, while the password's blanks are part of it.
    api->login(QStringLiteral("  Anna.Berg@Example.org\t"), QStringLiteral(" geheim "));

    QCOMPARE(api->readLastError(), QString());
    const auto logins = requestsTo(QStringLiteral("/login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.at(0).method, QStringLiteral("POST"));
    // A sign-in carries no headers, so no cookie of an earlier session goes with it.
    QVERIFY(logins.at(0).headers.isEmpty());

    // The digest is built from the trimmed user and the untrimmed password, as the client must
    // send it.
    const QString secure = digest(QStringLiteral("Anna.Berg@Example.org"), QStringLiteral(" geheim "));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(secure).hasMatch());
    // Keys are in sorted order, and language is the first two letters of the system locale's name.
    const QByteArray expected = "{\"appVersion\":\"10.4.2\",\"language\":\""
                                + QLocale::system().name().left(2).toUtf8()
                                + "\",\"oneSignalUserId\":null,\"password\":\" geheim \",\"platform\":\"android\","
                                  "\"secure\":\""
                                + secure.toLatin1() + "\",\"user\":\"Anna.Berg@Example.org\"}";
    QCOMPARE(logins.at(0).body, expected);
}

void TestApiSession::retry_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<QStringList>("sentUsers");
    QTest::addColumn<QString>("lastError");

    // authentication_failed is the code that starts the lower-case retry; the other refusals here
    // do not.
    const Reply wrong{200, refusal("authentication_failed", "Falsche Anmeldedaten")};
    const Reply wrongAgain{200, refusal("authentication_failed", "Immer noch falsch")};
    const Reply locked{200, refusal("account_locked", "Gesperrt")};
    const Reply accepted{200, R"({"success":true,"data":{"api_token":"T1"}})"};

    // A mixed-case name refused once is retried with the name in lower case; a second refusal
    // shows its own message and starts no third attempt.
    QTest::newRow("mixed case, both refused: one retry, no third")
        << " Anna@Example.ORG " << "pw" << QList<Reply>{wrong, wrongAgain}
        << QStringList{"Anna@Example.ORG", "anna@example.org"} << "Immer noch falsch";
    // An accepted retry leaves no error behind.
    QTest::newRow("retry accepted") << "Anna@Example.org" << "pw" << QList<Reply>{wrong, accepted}
                                    << QStringList{"Anna@Example.org", "anna@example.org"} << QString();
    // A name already in lower case gets no retry, since the retry would send the same name.
    QTest::newRow("already lower case") << "anna@example.org" << "pw" << QList<Reply>{wrong}
                                        << QStringList{"anna@example.org"} << "Falsche Anmeldedaten";
    // An empty password starts no retry.
    QTest::newRow("empty password") << "Anna" << "" << QList<Reply>{wrong} << QStringList{"Anna"}
                                    << "Falsche Anmeldedaten";
    // Another error code is shown at once, without a retry.
    QTest::newRow("other refusal") << "Anna" << "pw" << QList<Reply>{locked} << QStringList{"Anna"} << "Gesperrt";
    // The error code is compared case-sensitively, so a capitalised code starts no retry.
    QTest::newRow("error code differs in case")
        << "Anna" << "pw" << QList<Reply>{{200, refusal("Authentication_failed", "Nein")}} << QStringList{"Anna"}
        << "Nein";
}

void TestApiSession::retry()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QList<Reply>, replies);
    QFETCH(QStringList, sentUsers);
    QFETCH(QString, lastError);

    // The spy proves the error is set once at the end and not shown and cleared in between.
    QSignalSpy errors(api, &Api::lastErrorChanged);
    api->login(user, password);
    for (const Reply &reply : replies) {
        // The refused first attempt leaves no text behind while its retry runs.
        QCOMPARE(api->readLastError(), QString());
        answer(QStringLiteral("/login"), reply.second);
    }

    const auto logins = requestsTo(QStringLiteral("/login"));
    QStringList users;
    for (const auto &r : logins) {
        const QVariantMap body = bodyOf(r);
        users << body.value("user").toString();
        // Each attempt carries the password unchanged and a digest of exactly the user it sends.
        QCOMPARE(body.value("password").toString(), password);
        QCOMPARE(body.value("secure").toString(), digest(body.value("user").toString(), password));
    }
    QCOMPARE(users, sentUsers);
    // No attempt stays open once the outcome is known.
    for (const auto &r : logins)
        QVERIFY(!http->open.contains(r.tag));
    QCOMPARE(api->readLastError(), lastError);
    // No signal is expected when the final error is empty, because the error was already empty at
    // the start.
    QCOMPARE(errors.count(), lastError.isEmpty() ? 0 : 1);
    QCOMPARE(ApiTestAccess::reloginInProgress(*api), false);
    // The password is forgotten once the sign-in ends, whatever the outcome.
    QCOMPARE(ApiTestAccess::loginPassword(*api), QString());
}

void TestApiSession::newLoginEndsRetry()
{
    // A retry that is still running does not keep a new sign-in from
    // getting its own retry.
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    // The first refusal sends the lower-case retry, so two login requests are on their way.
    answer(QStringLiteral("/login"), refusal("authentication_failed", "Nein"));
    QVERIFY(ApiTestAccess::reloginInProgress(*api));
    // A new login drops the running retry's flag so the new attempt can retry itself.
    api->login(QStringLiteral("Bert"), QStringLiteral("pw2"));
    QVERIFY(!ApiTestAccess::reloginInProgress(*api));
    // answer() takes the latest open request, the second user's attempt; its refusal sends a
    // fourth request with that name in lower case.
    answer(QStringLiteral("/login"), refusal("authentication_failed", "Nein"));
    const auto logins = requestsTo(QStringLiteral("/login"));
    QCOMPARE(logins.size(), 4);
    QCOMPARE(bodyOf(logins.at(3)).value("user").toString(), QStringLiteral("bert"));
}

void TestApiSession::token_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("cookie"); // value of a "fw_login" cookie, if any
    QTest::addColumn<QString>("token");

    // A person object inside data becomes the person record; the token comes from api_token.
    QTest::newRow("api_token") << QByteArray(R"({"api_token":"A","person":{"nickname":"anna"}})") << QString() << "A";
    // api_token is preferred over token when both are usable.
    QTest::newRow("api_token wins over token") << QByteArray(R"({"token":"B","api_token":"A"})") << QString() << "A";
    // An empty api_token falls back to token.
    QTest::newRow("token") << QByteArray(R"({"token":"B","api_token":""})") << QString() << "B";
    // The token is also found inside a user object.
    QTest::newRow("inside user") << QByteArray(R"({"user":{"api_token":"C","id":3}})") << QString() << "C";
    // With no token in the body, the fw_login cookie of the same answer signs in.
    QTest::newRow("cookie only") << QByteArray(R"({"user":{}})") << "D" << "D";
    // A token in the body wins over a cookie on the same answer.
    QTest::newRow("body wins over an earlier cookie") << QByteArray(R"({"api_token":"A"})") << "D" << "A";
    // An api_token with a semicolon cannot go into a cookie header, so the usable token value is
    // taken instead.
    QTest::newRow("api_token that cannot be carried gives way")
        << QByteArray(R"({"api_token":"A;B","token":"B"})") << QString() << "B";
}

void TestApiSession::token()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, cookie);
    QFETCH(QString, token);

    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    QSignalSpy person(api, &Api::personChanged);
    api->login(QStringLiteral(" Anna@Example.org "), QStringLiteral("pw"));
    QList<QPair<QString, QString>> cookies;
    if (!cookie.isEmpty())
        cookies << qMakePair(QStringLiteral("fw_login"), cookie);
    answer(QStringLiteral("/login"), R"({"success":true,"data":)" + data + "}", cookies);

    QVERIFY(api->loggedIn());
    QCOMPARE(ApiTestAccess::sessionToken(*api), token);
    QCOMPARE(settings->token(), token);
    // The e-mail is stored trimmed but with its case as typed.
    QCOMPARE(settings->email(), QStringLiteral("Anna@Example.org"));
    QCOMPARE(api->readLastError(), QString());
    QCOMPARE(ApiTestAccess::loginPassword(*api), QString());
    // At least once, since both the token and the person can announce the change.
    QVERIFY(loggedIn.count() >= 1);
    QCOMPARE(person.count(), 1);
    const QVariantMap dataMap = Json::parse(data).toMap();
    // The person record is the person object when data has one, and the whole data otherwise.
    QCOMPARE(api->readPerson(), dataMap.contains("person") ? dataMap.value("person").toMap() : dataMap);
}

void TestApiSession::answerWithoutToken()
{
    QSignalSpy person(api, &Api::personChanged);
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    // The warning lists only the keys of data, never their values.
    QTest::ignoreMessage(QtWarningMsg, R"(vantel: login answer without a token ("person", "user"))");
    // An empty fw_login value and a cookie named in capitals do not count as a token.
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"person":{"firstName":"Anna"},"user":{}}})",
           {{QStringLiteral("fw_login"), QString()}, {QStringLiteral("FW_LOGIN"), QStringLiteral("X")}});

    QVERIFY(!api->loggedIn());
    QCOMPARE(api->readLastError(), QStringLiteral("The server sent no token"));
    QCOMPARE(ApiTestAccess::loginPassword(*api), QString());
    // A failed sign-in stores no e-mail and no person.
    QCOMPARE(settings->email(), QString());
    QCOMPARE(person.count(), 0);
    // A missing token is not a refusal, so it starts no retry.
    QCOMPARE(requestsTo(QStringLiteral("/login")).size(), 1);
}

void TestApiSession::answerWithoutTokenWhileSignedIn()
{
    // A session already holds a token before the sign-in.
    ApiTestAccess::storeToken(*api, QStringLiteral("OLD"));
    QSignalSpy person(api, &Api::personChanged);
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"nickname":"anna"}})");

    // An accepted answer without a token keeps the running token and shows no error.
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("OLD"));
    QCOMPARE(api->readLastError(), QString());
    // The whole data becomes the person record, because it has no person key.
    QCOMPARE(person.count(), 1);
    QCOMPARE(api->readPerson(), (QVariantMap{{"nickname", "anna"}}));
    QCOMPARE(settings->email(), QStringLiteral("Anna"));
}

namespace {
QStringList *capturedMessages = nullptr;
// Collects the text of every message while installed, so the test can search warnings for secrets.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (capturedMessages)
        capturedMessages->append(text);
}
}

void TestApiSession::secretsStayOutOfLogAndWarnings()
{
    const QString password = QStringLiteral("Kennwort-7781");
    const QString logPath = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                            + QStringLiteral("/verlauf.log");
    // The log is removed first so only this test's lines are read below.
    QFile::remove(logPath);

    QStringList messages;
    capturedMessages = &messages;
    // The previous handler is kept and put back after the logins.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    // A refusal with a retry, an answer that is not JSON, and an accepted
    // answer without a token: each writes to the log or warns.
    api->login(QStringLiteral("Anna"), password);
    // A refusal sends the retry, which is answered with text that is not JSON and contains the
    // password itself.
    answer(QStringLiteral("/login"), refusal("authentication_failed", "Nein"));
    answer(QStringLiteral("/login"), "<html>" + password.toUtf8() + "</html>");
    api->login(QStringLiteral("anna"), password);
    // An accepted answer without a token adds the "no token" warning.
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"note":"x"}})");
    qInstallMessageHandler(previous);
    capturedMessages = nullptr;

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    // The log must exist and record the request line, or the absence checks below would prove
    // nothing.
    QVERIFY(logText.contains(QStringLiteral("-> POST /login")));
    QVERIFY(messages.size() >= 2);

    // Neither the password, the salt nor the digests of either spelling of the name may appear
    // anywhere.
    const QStringList secrets{password, QString::fromLatin1(Deployment::loginSalt), digest("Anna", password),
                              digest("anna", password)};
    for (const QString &secret : secrets) {
        QVERIFY2(!logText.contains(secret), "a secret reached the request log");
        for (const QString &message : messages)
            QVERIFY2(!message.contains(secret), qPrintable("a secret reached a warning: " + message));
    }
}

void TestApiSession::loginCookie_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("token");

    QTest::newRow("login cookie") << "fw_login" << "NEW" << "NEW";
    // An empty cookie value neither ends the session nor replaces the token.
    QTest::newRow("empty value does not sign out") << "fw_login" << "" << "OLD";
    // The cookie name is compared case-sensitively, so "FW_Login" is ignored.
    QTest::newRow("name in other case") << "FW_Login" << "NEW" << "OLD";
    QTest::newRow("other cookie") << "session" << "NEW" << "OLD";
}

void TestApiSession::loginCookie()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, token);

    ApiTestAccess::storeToken(*api, QStringLiteral("OLD"));
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    // Any answer of the running session can carry a renewed cookie, not only a sign-in answer.
    ApiTestAccess::sendJson(*api, RequestKind::Friends, QStringLiteral("GET"), QStringLiteral("/friends"), {});
    answer(QStringLiteral("/friends"), kAccepted, {{name, value}});
    QCOMPARE(ApiTestAccess::sessionToken(*api), token);
    QCOMPARE(settings->token(), token);
    // Replacing the token emits loggedInChanged once even though the client stays signed in.
    QCOMPARE(loggedIn.count(), token == QLatin1String("OLD") ? 0 : 1);
}

void TestApiSession::lateAnswerAfterLogout_data()
{
    QTest::addColumn<QString>("request"); // what was sent before the logout
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("cookie"); // value of a "fw_login" cookie, if any

    // The dashboard answer can carry a new token as apiToken.
    QTest::newRow("dashboard with apiToken") << "refresh" << "/dashboard" << QByteArray(R"({"apiToken":"LATE"})")
                                             << QString();
    // A late fw_login cookie on an ordinary answer.
    QTest::newRow("login cookie on another answer") << "friends" << "/friends" << QByteArray("[]") << "LATE";
    // A late sign-in answer bringing its token in the body.
    QTest::newRow("sign-in with token") << "login" << "/login"
                                        << QByteArray(R"({"api_token":"LATE","person":{"firstName":"Anna"}})")
                                        << QString();
    // A late sign-in answer bringing its token only as a cookie.
    QTest::newRow("sign-in with cookie") << "login" << "/login" << QByteArray(R"({"person":{"firstName":"Anna"}})")
                                         << "LATE";
}

// The user who signs out before handing the phone over stays signed out,
// whatever arrives afterwards; a new sign-in still works.
void TestApiSession::lateAnswerAfterLogout()
{
    QFETCH(QString, request);
    QFETCH(QString, path);
    QFETCH(QByteArray, data);
    QFETCH(QString, cookie);

    if (request == QLatin1String("login")) {
        api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    } else {
        ApiTestAccess::storeToken(*api, QStringLiteral("T"));
        if (request == QLatin1String("refresh"))
            api->refresh();
        else
            api->fetchCommunity();
    }
    // The logout comes before the answer, so the answer belongs to an ended session.
    api->logout();
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    QSignalSpy person(api, &Api::personChanged);
    // Any request sent after this point would be a follow-up the late answer asked for.
    const int sent = http->requests.size();

    QList<QPair<QString, QString>> cookies;
    if (!cookie.isEmpty())
        cookies << qMakePair(QStringLiteral("fw_login"), cookie);
    answer(path, R"({"success":true,"data":)" + data + "}", cookies);

    QVERIFY(!api->loggedIn());
    QCOMPARE(settings->token(), QString());
    QCOMPARE(loggedIn.count(), 0);
    QCOMPARE(person.count(), 0);
    QCOMPARE(api->readLastError(), QString());
    // A late sign-in answer must not start the dashboard and bikes fetches a sign-in normally
    // sends.
    QCOMPARE(http->requests.size(), sent); // no refresh after a sign-in
    QCOMPARE(api->readDashboard(), QVariantMap());

    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    // The new sign-in carries no cookie, so no late token slipped in.
    QVERIFY(http->requests.last().headers.isEmpty());
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"NEW"}})");
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("NEW"));
    QCOMPARE(settings->token(), QStringLiteral("NEW"));
}

void TestApiSession::oldSessionSparesNewOne_data()
{
    QTest::addColumn<QString>("request"); // sent in the old session
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("cookie");

    // A 401 to the old session's person request.
    QTest::newRow("401") << "person" << 401 << QByteArray() << QString();
    // The old session's dashboard renews the old token.
    QTest::newRow("dashboard with the old apiToken")
        << "refresh" << 200 << QByteArray(R"({"success":true,"data":{"apiToken":"OLD"}})") << QString();
    // The old session's answer carries a renewed cookie of its own.
    QTest::newRow("login cookie of the old session")
        << "person" << 200 << QByteArray(R"({"success":true,"data":{"firstName":"Old"}})") << "OLD-2";
}

// A stored session is resumed, the user signs in afresh before the old
// session's answers arrive: they neither end nor replace the new session,
// nor tell it of their failure.
void TestApiSession::oldSessionSparesNewOne()
{
    QFETCH(QString, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, cookie);

    settings->setToken(QStringLiteral("OLD"));
    // Resume sends the person request at index 0; with refresh, index 1 is the dashboard request
    // the middle row answers.
    api->resume();
    if (request == QLatin1String("refresh"))
        api->refresh();
    const int oldTag = http->requests.at(request == QLatin1String("refresh") ? 1 : 0).tag;
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"NEW"}})",
           {{QStringLiteral("fw_login"), QStringLiteral("NEW")}});
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("NEW"));
    QSignalSpy loggedIn(api, &Api::loggedInChanged);

    QList<QPair<QString, QString>> cookies;
    if (!cookie.isEmpty())
        cookies << qMakePair(QStringLiteral("fw_login"), cookie);
    // The old request is still open, so its answer really arrives after the new sign-in.
    QVERIFY(http->open.contains(oldTag));
    http->answer(oldTag, status, body, cookies);

    QVERIFY(api->loggedIn());
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("NEW"));
    QCOMPARE(settings->token(), QStringLiteral("NEW"));
    QCOMPARE(loggedIn.count(), 0);
    QCOMPARE(api->readLastError(), QString());
    api->fetchNews();
    // The next request carries the new token, not the one the old answer brought.
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=NEW"));
}

void TestApiSession::unauthorizedBeforeNewSignIn()
{
    // The old token is refused first: it ends, and the sign-in that was on
    // its way still starts the new session.
    settings->setToken(QStringLiteral("OLD"));
    api->resume();
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    // A 401 to the old session's person request ends that session and clears the stored token,
    // although a sign-in is on its way.
    QVERIFY(http->answerLatest(QStringLiteral("/person"), 401, QByteArray()));
    QVERIFY(!api->loggedIn());
    QCOMPARE(settings->token(), QString());

    // The pending sign-in still counts and starts the new session without showing the 401's error.
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"NEW"}})");
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("NEW"));
    QCOMPARE(settings->token(), QStringLiteral("NEW"));
    QCOMPARE(api->readLastError(), QString());
    // The first two requests are the person request and the sign-in; a sign-in then fetches
    // dashboard and bikes.
    QCOMPARE(http->paths().mid(2), (QStringList{"GET /dashboard", "GET /bikes"}));
}

void TestApiSession::endedSessionChangesNothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<qlonglong>("challengeId");
    QTest::addColumn<int>("status");
    // %1 is replaced by the account's name, so data shown from a late answer would be visible by
    // name.
    QTest::addColumn<QByteArray>("body");  // "%1" stands for the account's name
    // A non-empty error makes the transport fail instead of answering; status 0 goes with it.
    QTest::addColumn<QString>("error");    // a transport failure instead
    // Each row runs twice, after a plain logout and after the next user's sign-in.
    QTest::addColumn<bool>("nextSignIn");

    // One request kind with its method, path, challenge id and the answer it gets.
    struct Row
    {
        const char *name;
        RequestKind kind;
        const char *method;
        const char *path;
        qlonglong challengeId;
        int status;
        QByteArray body;
        const char *error;
    };
    const QByteArray list = R"({"success":true,"data":[{"title":"%1"}]})";
    const QByteArray none = R"({"success":true,"data":{}})";
    // Rows cover accepted answers of every kind, answers that ask for more and several failures.
    const QList<Row> rows{
        {"Login", RequestKind::Login, "POST", "/login", 0, 200,
         R"({"success":true,"data":{"api_token":"TOK-%1","person":{"firstName":"%1"}}})", ""},
        {"Person", RequestKind::Person, "GET", "/person", 0, 200,
         R"({"success":true,"data":{"person":{"firstName":"%1"}}})", ""},
        {"PersonUpdate", RequestKind::PersonUpdate, "PUT", "/person/update", 0, 200,
         R"({"success":true,"data":{"person":{"firstName":"%1"}}})", ""},
        {"Dashboard", RequestKind::Dashboard, "GET", "/dashboard", 0, 200,
         R"({"success":true,"data":{"apiToken":"DASH-%1","yearlyStatistics":{"2024":{"distance":"%1","months":{"5":{"distance":"%1"}}}}}})",
         ""},
        {"Bikes", RequestKind::Bikes, "GET", "/bikes", 0, 200, R"({"success":true,"data":[{"id":5,"name":"%1"}]})", ""},
        {"Friends", RequestKind::Friends, "GET", "/friends", 0, 200,
         R"({"success":true,"data":{"friends":[{"name":"%1"}]}})", ""},
        {"Organisations", RequestKind::Organisations, "GET", "/organisations/preferred", 0, 200,
         R"({"success":true,"data":{"organisations":[{"id":1,"name":"%1"}]}})", ""},
        {"ShareUrl", RequestKind::ShareUrl, "GET", "/friends/getshareurl", 0, 200,
         R"({"success":true,"data":{"shareUrl":"https://share.invalid/%1"}})", ""},
        {"Timeline", RequestKind::Timeline, "GET", "/timelineevents", 0, 200, list, ""},
        {"Trophies", RequestKind::Trophies, "GET", "/trophies", 0, 200, list, ""},
        {"News", RequestKind::News, "GET", "/newsevents", 0, 200, list, ""},
        {"Sponsors", RequestKind::Sponsors, "GET", "/sponsors", 0, 200, list, ""},
        {"Notifications", RequestKind::Notifications, "GET", "/notifications", 0, 200, list, ""},
        {"Search", RequestKind::Search, "GET", "/friends/search?query=abc", 0, 200,
         R"({"success":true,"data":{"people":[{"name":"%1"}]}})", ""},
        {"OrganisationSearch", RequestKind::OrganisationSearch, "GET", "/organisations?limit=60", 0, 200,
         R"({"success":true,"data":{"organisations":[{"id":2,"name":"%1"}]}})", ""},
        {"OrganisationSave", RequestKind::OrganisationSave, "PUT", "/organisations/preferred", 0, 200,
         R"({"success":true,"data":{"organisations":[{"id":3,"name":"%1"}]}})", ""},
        {"Challenges", RequestKind::Challenges, "GET", "/challenges/active", 0, 200,
         R"({"success":true,"data":{"challenges":{"available":[{"name":"%1"}],"signedup":[{"name":"%1"}]}}})", ""},
        {"JourneyLogs", RequestKind::JourneyLogs, "GET", "/journeylogs?challengeId=7", 7, 200,
         R"({"success":true,"data":[{"date":"2024-05-01","who":"%1"}]})", ""},
        {"Pois", RequestKind::Pois, "GET", "/pois?challengeId=7", 7, 200,
         R"({"success":true,"data":{"routes":[{"id":1,"name":"%1","pois":[{"id":3}]}]}})", ""},
        {"PoiCollect", RequestKind::PoiCollect, "GET", "/pois/collect?found=false", 0, 200,
         R"({"success":true,"data":{"pois":[{"id":3,"name":"%1"}]}})", ""},
        {"PoiFound", RequestKind::PoiFound, "PUT", "/pois/markasfound", 0, 200,
         R"({"success":true,"data":{"pois":[{"id":3,"name":"%1"}]}})", ""},
        {"Goals", RequestKind::Goals, "GET", "/goals", 0, 200,
         R"({"success":true,"data":{"personal":[{"name":"%1"}],"predefined":[{"name":"%1"}]}})", ""},
        // Answers that ask for more.
        {"FriendAction", RequestKind::FriendAction, "POST", "/friend/accept", 0, 200, none, ""},
        {"ChallengeAction", RequestKind::ChallengeAction, "PUT", "/challenges/signup", 0, 200, none, ""},
        {"JourneyLogAction", RequestKind::JourneyLogAction, "PUT", "/journeylog/save", 7, 200, none, ""},
        {"GoalAction", RequestKind::GoalAction, "POST", "/goal/save", 0, 200, none, ""},
        {"RideUpdate", RequestKind::RideUpdate, "POST", "/ride/update", 0, 200, none, ""},
        {"RideDelete", RequestKind::RideDelete, "DELETE", "/ride/delete", 0, 200, none, ""},
        {"BikeSave", RequestKind::BikeSave, "POST", "/bike/save", 0, 200, none, ""},
        {"BikeDelete", RequestKind::BikeDelete, "DELETE", "/bike/delete", 0, 200, none, ""},
        // Failures.
        {"PoiFound acknowledged", RequestKind::PoiFound, "PUT", "/pois/markasfound", 0, 200, " ", ""},
        {"Login refused", RequestKind::Login, "POST", "/login", 0, 200,
         R"({"success":false,"error":"authentication_failed","message":"%1: Falsches Passwort"})", ""},
        {"Bikes refused", RequestKind::Bikes, "GET", "/bikes", 0, 200, R"({"success":false,"message":"%1"})", ""},
        {"Friends refused", RequestKind::Friends, "GET", "/friends", 0, 200,
         R"({"success":false,"message":"%1","error":{"field":"%1"}})", ""},
        {"Friends 401", RequestKind::Friends, "GET", "/friends", 0, 401, "", ""},
        {"Friends not JSON", RequestKind::Friends, "GET", "/friends", 0, 502, "<html>%1</html>", ""},
        {"Friends transport failure", RequestKind::Friends, "GET", "/friends", 0, 0, "", "No answer for %1"},
    };
    // Each row becomes two data rows, one per way the session ended.
    for (const Row &row : rows) {
        for (const bool nextSignIn : {false, true}) {
            QTest::newRow(qPrintable(QString::fromLatin1(row.name) + (nextSignIn ? " after the next sign-in" : " after logout")))
                << int(row.kind) << row.method << row.path << row.challengeId << row.status << row.body
                << QString::fromLatin1(row.error) << nextSignIn;
        }
    }
}

// Anna's answer arrives after she signed out, or after Bert signed in and
// his own answer of that kind arrived: it shows Anna's data to no one,
// speaks of no failure, signs no one in or out and asks for nothing. The
// same answer in the running session does change something.
void TestApiSession::endedSessionChangesNothing()
{
    QFETCH(int, kind);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(qlonglong, challengeId);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(bool, nextSignIn);
    const auto sendIt = [&] {
        // Sends one request of the row's kind under whatever token is held, and returns its tag.
        ApiTestAccess::sendJson(*api, RequestKind(kind), method, path, {}, QString(), challengeId);
        return http->requests.last().tag;
    };
    const auto deliver = [&](int tag, const QString &who) {
        // A 502 body that is not JSON makes the client warn, which must be declared or Qt Test
        // fails.
        if (status == 502)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vantel: answer was not JSON 502")));
        if (!error.isEmpty())
            http->fail(tag, error.arg(who));
        else
            http->answer(tag, status, QByteArray(body).replace("%1", who.toUtf8()));
    };
    // Only accepted answers can fill the new session first, so only they get the sanity check
    // below.
    const bool accepted = body.startsWith(R"({"success":true)");

    // The request goes out under the first account's token, then that session ends.
    ApiTestAccess::storeToken(*api, QStringLiteral("TOK-Anna"));
    const int annasTag = sendIt();
    api->logout();
    // The new session first gets its own answer of the same kind, so a late answer could overwrite
    // real data rather than empty data.
    if (nextSignIn) {
        signInAs(QStringLiteral("Bert"));
        if (accepted) {
            const QVariantMap before = state();
            const int sent = http->requests.size();
            deliver(sendIt(), QStringLiteral("Bert"));
            // An answer of the running session must change something: either the state or a
            // follow-up request beyond the one sendIt just added.
            QVERIFY(state() != before || http->requests.size() > sent + 1);
        }
    }
    // A stale error text shows that a late failure neither replaces nor clears what is on screen.
    ApiTestAccess::setLastError(*api, QStringLiteral("earlier text"));

    const QVariantMap before = state();
    QList<QSignalSpy *> spies;
    const QMetaObject *meta = api->metaObject();
    // A spy on every signal Api declares except busyChanged, which a finished request emits
    // anyway.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name() != "busyChanged")
            spies << new QSignalSpy(api, QByteArray("2") + method.methodSignature());
    }
    const int sent = http->requests.size();
    const int busy = ApiTestAccess::busyCount(*api);

    deliver(annasTag, QStringLiteral("Anna"));

    const QVariantMap after = state();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + " changed"));
    for (QSignalSpy *spy : qAsConst(spies))
        QVERIFY2(spy->isEmpty(), spy->signal().constData());
    qDeleteAll(spies);
    QCOMPARE(http->requests.size(), sent);
    // The late answer still ends its request, so the busy count drops by one.
    QCOMPARE(ApiTestAccess::busyCount(*api), busy - 1);
    QVERIFY(!http->open.contains(annasTag));

    // The same answer to a request of the running session.
    deliver(sendIt(), QStringLiteral("Anna"));
    QVERIFY(state() != before || http->requests.size() > sent + 1);
}

void TestApiSession::lateRefusalDuringNextSignIn_data()
{
    QTest::addColumn<bool>("retrying"); // Bert's retry is on its way when Anna's refusal arrives
    QTest::newRow("before Bert's answer") << false;
    QTest::newRow("during Bert's retry") << true;
}

// Anna's refused sign-in, answered only after she gave the phone to Bert,
// neither speaks to Bert nor runs the retry with his name, nor takes his
// password: Bert's own retry goes out and signs him in.
void TestApiSession::lateRefusalDuringNextSignIn()
{
    QFETCH(bool, retrying);

    api->login(QStringLiteral("Anna"), QStringLiteral("pw-anna"));
    const int annasTag = http->requests.last().tag;
    api->logout();
    api->login(QStringLiteral("Bert"), QStringLiteral("pw-bert"));
    // With the row set, the second user's first attempt is refused at once, so his lower-case
    // retry is on its way.
    if (retrying)
        answer(QStringLiteral("/login"), refusal("authentication_failed", "Falsches Passwort"));
    QSignalSpy errors(api, &Api::lastErrorChanged);
    const int sent = http->requests.size();

    // The first user's attempt is refused only now, after logout and the next sign-in.
    http->answer(annasTag, 200, refusal("authentication_failed", "Falsches Passwort"));
    QCOMPARE(http->requests.size(), sent);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(api->readLastError(), QString());
    // The stored user is the second user's, lower-cased only when his retry is running; the late
    // refusal changed nothing.
    QCOMPARE(ApiTestAccess::loginUser(*api), retrying ? QStringLiteral("bert") : QStringLiteral("Bert"));
    QCOMPARE(ApiTestAccess::loginPassword(*api), QStringLiteral("pw-bert"));
    QCOMPARE(ApiTestAccess::reloginInProgress(*api), retrying);

    // Without a running retry, the second user's own refusal now sends it.
    if (!retrying)
        answer(QStringLiteral("/login"), refusal("authentication_failed", "Falsches Passwort"));
    const auto logins = requestsTo(QStringLiteral("/login"));
    // Three logins in all: the first user's, the second user's and his retry.
    QCOMPARE(logins.size(), 3);
    QCOMPARE(bodyOf(logins.at(2)).value("user").toString(), QStringLiteral("bert"));
    QCOMPARE(bodyOf(logins.at(2)).value("password").toString(), QStringLiteral("pw-bert"));
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"TOK-Bert"}})");
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("TOK-Bert"));
    // The stored e-mail is the name the accepted retry used, in lower case.
    QCOMPARE(settings->email(), QStringLiteral("bert"));
    QCOMPARE(api->readLastError(), QString());
}

// Two sign-ins on their way: the later attempt decides, and the earlier
// one's answer, arriving first, signs no one in and asks for nothing.
void TestApiSession::twoSignInsOnTheirWay()
{
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    const int first = http->requests.last().tag;
    api->login(QStringLiteral("Bert"), QStringLiteral("pw"));
    const int second = http->requests.last().tag;

    // The earlier attempt's answer arrives first and is ignored: no token and no follow-up
    // requests.
    http->answer(first, 200, R"({"success":true,"data":{"api_token":"TOK-1","person":{"firstName":"Anna"}}})");
    QCOMPARE(ApiTestAccess::sessionToken(*api), QString());
    QCOMPARE(http->requests.size(), 2);
    http->answer(second, 200, R"({"success":true,"data":{"api_token":"TOK-2","person":{"firstName":"Bert"}}})");
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("TOK-2"));
    QCOMPARE(api->readPerson().value("firstName").toString(), QStringLiteral("Bert"));
    // The later sign-in sends its follow-ups after the two logins.
    QCOMPARE(http->paths().mid(2), (QStringList{"GET /dashboard", "GET /bikes"}));

    // Answers of the new session are shown as usual.
    QVERIFY(http->answerLatest(QStringLiteral("/dashboard"), 200, R"({"success":true,"data":{"who":"second"}})"));
    QCOMPARE(api->readDashboard().value("who").toString(), QStringLiteral("second"));
}

void TestApiSession::latestSignInDecides_data()
{
    // Anna's attempt comes first, Bert's second; "crossed" when Anna's
    // answer arrives last. Her answer may bring its token as a cookie.
    QTest::addColumn<bool>("crossed");
    QTest::addColumn<QByteArray>("annas");
    QTest::addColumn<QString>("annasCookie");
    QTest::addColumn<QByteArray>("berts");
    QTest::addColumn<bool>("bertIn");
    QTest::addColumn<QString>("error");

    const QByteArray anna = R"({"success":true,"data":{"api_token":"TOK-Anna","person":{"firstName":"Anna"}}})";
    const QByteArray bert = R"({"success":true,"data":{"api_token":"TOK-Bert","person":{"firstName":"Bert"}}})";
    const QByteArray annaByCookie = R"({"success":true,"data":{"person":{"firstName":"Anna"}}})";
    // wrong_password starts no retry, unlike authentication_failed.
    const QByteArray wrong = refusal("wrong_password", "Falsches Passwort");
    const QByteArray failed = refusal("authentication_failed", "Falsches Passwort");
    for (const bool crossed : {false, true}) {
        const QString tail = crossed ? QStringLiteral(", crossed") : QStringLiteral(", in order");
        // Each row runs in order and crossed; the expected outcome is the same both ways.
        QTest::newRow(qPrintable("both accepted" + tail)) << crossed << anna << QString() << bert << true << QString();
        QTest::newRow(qPrintable("earlier by cookie" + tail))
            << crossed << annaByCookie << QStringLiteral("TOK-Anna") << bert << true << QString();
        // When the later attempt is refused no one is signed in, and the later attempt's error is
        // shown.
        QTest::newRow(qPrintable("later refused" + tail))
            << crossed << anna << QString() << wrong << false << QStringLiteral("Falsches Passwort");
        QTest::newRow(qPrintable("earlier refused" + tail)) << crossed << wrong << QString() << bert << true << QString();
        // An authentication_failed refusal of the earlier attempt starts no retry, because the
        // later attempt replaced it.
        QTest::newRow(qPrintable("earlier authentication_failed" + tail))
            << crossed << failed << QString() << bert << true << QString();
    }
}

// The user signs in as Anna, corrects the name to Bert and signs in again
// before the first answer: whatever order the answers take, Bert's attempt
// alone decides, and Anna's answer starts no retry.
void TestApiSession::latestSignInDecides()
{
    QFETCH(bool, crossed);
    QFETCH(QByteArray, annas);
    QFETCH(QString, annasCookie);
    QFETCH(QByteArray, berts);
    QFETCH(bool, bertIn);
    QFETCH(QString, error);

    api->login(QStringLiteral("Anna"), QStringLiteral("pw-anna"));
    const int annasTag = http->requests.last().tag;
    api->login(QStringLiteral("Bert"), QStringLiteral("pw-bert"));
    const int bertsTag = http->requests.last().tag;
    QSignalSpy loggedIn(api, &Api::loggedInChanged);

    QList<QPair<QString, QString>> cookies;
    if (!annasCookie.isEmpty())
        cookies << qMakePair(QStringLiteral("fw_login"), annasCookie);
    // The order of the two answers is the only thing "crossed" changes.
    if (crossed)
        http->answer(bertsTag, 200, berts);
    http->answer(annasTag, 200, annas, cookies);
    if (!crossed)
        http->answer(bertsTag, 200, berts);

    QCOMPARE(ApiTestAccess::sessionToken(*api), bertIn ? QStringLiteral("TOK-Bert") : QString());
    // The stored token always matches the one in memory, empty when no one signed in.
    QCOMPARE(settings->token(), ApiTestAccess::sessionToken(*api));
    QCOMPARE(loggedIn.count(), bertIn ? 1 : 0);
    QCOMPARE(settings->email(), bertIn ? QStringLiteral("Bert") : QString());
    QCOMPARE(api->readPerson().value("firstName").toString(), bertIn ? QStringLiteral("Bert") : QString());
    QCOMPARE(api->readLastError(), error);
    // Exactly two logins: the earlier attempt's refusal sent no retry.
    QCOMPARE(requestsTo(QStringLiteral("/login")).size(), 2);
    QCOMPARE(http->paths().mid(2), (bertIn ? QStringList{"GET /dashboard", "GET /bikes"} : QStringList()));
    // The later attempt's name stays as typed, since its outcome started no lower-case retry.
    QCOMPARE(ApiTestAccess::loginUser(*api), QStringLiteral("Bert"));
    QCOMPARE(ApiTestAccess::loginPassword(*api), QString());
}

void TestApiSession::newAccountStartsEmpty_data()
{
    QTest::addColumn<QString>("before"); // "running", "401" or "logout"
    QTest::addColumn<bool>("resuming");  // resume instead of a sign-in
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("emptied");

    for (const bool resuming : {false, true}) {
        const QString how = resuming ? QStringLiteral("resume") : QStringLiteral("sign-in");
        QTest::newRow(qPrintable(how + " over a running session")) << "running" << resuming << "Bert" << true;
        QTest::newRow(qPrintable(how + " after a 401")) << "401" << resuming << "Bert" << true;
        QTest::newRow(qPrintable(how + " of the same account after a 401")) << "401" << resuming << "Anna" << false;
        QTest::newRow(qPrintable(how + " after logout")) << "logout" << resuming << "Bert" << true;
    }
}

// Two people share one phone: the second one's sign-in shows nothing of
// the first one's account, and writes none of it into the second one's.
void TestApiSession::newAccountStartsEmpty()
{
    QFETCH(QString, before);
    QFETCH(bool, resuming);
    QFETCH(QString, account);
    QFETCH(bool, emptied);

    // A fresh client's account data is what "emptied" is compared against.
    const QVariantMap empty = accountData();
    // This sequence fills every account-bound property, ending with a second search still running.
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"TOK-Anna","person":{"firstName":"Anna"}}})");
    answer(QStringLiteral("/dashboard"), R"({"success":true,"data":{"stats":{"2024":{"distance":12}}}})");
    answer(QStringLiteral("/bikes"), R"({"success":true,"data":[{"id":3,"name":"Stadtrad"}]})");
    api->fetchCommunity();
    answer(QStringLiteral("/friends"), R"({"success":true,"data":[{"id":7}]})");
    answer(QStringLiteral("/organisations/preferred"), R"({"success":true,"data":[{"id":1},{"id":2}]})");
    answer(QStringLiteral("/friends/getshareurl"), R"({"success":true,"data":{"shareUrl":"https://x/anna"}})");
    api->searchFriends(QStringLiteral("Ber"));
    answer(QStringLiteral("/friends/search?query=Ber"), R"({"success":true,"data":{"people":[{"id":9}]}})");
    api->searchFriends(QStringLiteral("Bert")); // still searching
    const QVariantMap annas = accountData();
    // Each listed key must differ from the empty state, or the emptying check below would prove
    // nothing.
    for (const char *key : {"person", "dashboard", "bikes", "friends", "organisations", "shareUrl", "foundPeople"})
        QVERIFY2(annas.value(QLatin1String(key)) != empty.value(QLatin1String(key)), key);
    QVERIFY(api->readSearching());

    // A 401 ends the session but leaves the account's data shown.
    if (before == QLatin1String("401")) {
        api->fetchNews();
        QVERIFY(http->answerLatest(QStringLiteral("/notifications"), 401, QByteArray()));
        QVERIFY(!api->loggedIn());
        QCOMPARE(accountData(), annas); // still shown
    } else if (before == QLatin1String("logout")) {
        // Logout empties the account's data at once.
        api->logout();
        QCOMPARE(accountData(), empty);
    }

    // What the scene sees up to the new session's loggedInChanged.
    QStringList heard;
    QVariantMap atSignIn;
    QString nameAtSignIn;
    connect(api, &Api::personChanged, this, [&] { heard << "person"; });
    connect(api, &Api::communityChanged, this, [&] { heard << "community"; });
    connect(api, &Api::searchChanged, this, [&] { heard << "search"; });
    // The snapshot is taken at the first loggedInChanged, what the scene sees the moment the new
    // session begins.
    connect(api, &Api::loggedInChanged, this, [&] {
        if (atSignIn.isEmpty()) {
            atSignIn = accountData();
            nameAtSignIn = api->displayName();
        }
        heard << "loggedIn";
    });
    // The token names the account, so the same-account row signs in again with the first account's
    // token.
    const QString token = QStringLiteral("TOK-") + account;
    if (resuming) {
        settings->setToken(token);
        api->resume();
    } else {
        api->login(account, QStringLiteral("pw"));
        answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":")" + token.toUtf8() + "\"}}");
    }
    QCOMPARE(ApiTestAccess::sessionToken(*api), token);

    // After logout the data is already empty, so the new session does not empty it again.
    const bool empties = emptied && before != QLatin1String("logout");
    QStringList expected;
    if (empties)
        expected << "person" << "community" << "search";
    expected << "loggedIn";
    // The emptying signals must come before loggedInChanged, so the scene never shows the new
    // session with old data.
    QCOMPARE(heard.mid(0, expected.size()), expected);
    // A sign-in knows its account's name (a resumed token does not): the
    // scene never shows the earlier account's.
    if (!resuming)
        QCOMPARE(nameAtSignIn, account);
    // Signing in again as the same account after a 401 keeps its data.
    if (!emptied) {
        QCOMPARE(atSignIn, annas);
        return;
    }
    QCOMPARE(atSignIn, empty);

    // The new account's preferred organisations are its own.
    api->addOrganisation(3);
    QCOMPARE(http->paths().last(), QStringLiteral("PUT /organisations/preferred"));
    QCOMPARE(bodyOf(http->requests.last()).value("organisationIds").toList(), QVariantList{3});
}

// A scene that signs in again as soon as it hears of the sign-out: that
// sign-in counts, with its name and password.
void TestApiSession::signInFromLogoutHandler()
{
    signInAs(QStringLiteral("Anna"));
    // The handler signs in again as soon as it hears the sign-out.
    connect(api, &Api::loggedInChanged, this, [&] {
        if (!api->loggedIn())
            api->login(QStringLiteral("Bert"), QStringLiteral("pw-bert"));
    });
    api->logout();
    // The handler's sign-in went out, and logout's own clearing did not erase its name and
    // password afterwards.
    QCOMPARE(http->paths().last(), QStringLiteral("POST /login"));
    QCOMPARE(ApiTestAccess::loginUser(*api), QStringLiteral("Bert"));
    QCOMPARE(ApiTestAccess::loginPassword(*api), QStringLiteral("pw-bert"));

    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"TOK-Bert","person":{"firstName":"Bert"}}})");
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("TOK-Bert"));
    QCOMPARE(settings->email(), QStringLiteral("Bert"));
    QCOMPARE(api->readPerson().value("firstName").toString(), QStringLiteral("Bert"));
    // The accepted answer starts the usual follow-ups as the last two requests.
    QCOMPARE(http->paths().mid(http->paths().size() - 2), (QStringList{"GET /dashboard", "GET /bikes"}));
}

void TestApiSession::signInCookieAfterHandlerSignsOut_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // "cleared" sets an error first and acts when the answer clears it.
    QTest::addColumn<QString>("heard"); // the signal whose handler acts: "error", "cleared" or "busy"
    QTest::addColumn<bool>("signsInAgain"); // the handler signs in as Bert instead of signing out

    const QByteArray wrong = refusal("wrong_password", "Falsches Passwort");
    QTest::newRow("refused, error handler signs out") << 200 << wrong << "error" << false;
    // A 500 with a body that is not JSON sets an error too.
    QTest::newRow("not JSON, error handler signs out") << 500 << QByteArray("oops") << "error" << false;
    QTest::newRow("refused, error handler signs in as Bert") << 200 << wrong << "error" << true;
    // An accepted answer whose token is only in the cookie; the handler acts as soon as the
    // request stops being busy.
    QTest::newRow("accepted by cookie, busy handler signs out")
        << 200 << QByteArray(R"({"success":true,"data":{"person":{"firstName":"Anna"}}})") << "busy" << false;
    // An error shown before the answer, cleared by it: the handler hears of
    // the cleared error before the answer's own token is taken.
    QTest::newRow("accepted in the body, cleared-error handler signs out")
        << 200 << QByteArray(R"({"success":true,"data":{"api_token":"TOK-Body"}})") << "cleared" << false;
}

// A scene that signs out, or in again, while it hears of a sign-in
// answer: that is the user's last word, and neither the answer's cookie
// nor its own token signs in after it.
void TestApiSession::signInCookieAfterHandlerSignsOut()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, heard);
    QFETCH(bool, signsInAgain);

    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    const int tag = http->requests.last().tag;
    bool acted = false;
    // The handler acts once, however many signals follow.
    const auto act = [&] {
        if (acted)
            return;
        acted = true;
        if (signsInAgain)
            api->login(QStringLiteral("Bert"), QStringLiteral("pw-bert"));
        else
            api->logout();
    };
    if (heard == QLatin1String("busy")) {
        connect(api, &Api::busyChanged, this, [&] {
            // Acts when the busy count falls back, which happens while the answer is handled.
            if (!api->busy())
                act();
        });
    } else {
        const bool cleared = heard == QLatin1String("cleared");
        // Preset error so that clearing it emits lastErrorChanged.
        if (cleared)
            ApiTestAccess::setLastError(*api, QStringLiteral("Fehler"));
        connect(api, &Api::lastErrorChanged, this, [&, cleared] {
            // Acts when the error becomes empty in the cleared row and non-empty in the others.
            if (api->readLastError().isEmpty() == cleared)
                act();
        });
    }
    QSignalSpy loggedIn(api, &Api::loggedInChanged);

    // Every answer carries a sign-in cookie, which must not sign in after the handler acted.
    http->answer(tag, status, body, {qMakePair(QStringLiteral("fw_login"), QStringLiteral("TOK-Anna"))});
    QVERIFY(acted);
    QVERIFY(!api->loggedIn());
    QCOMPARE(settings->token(), QString());
    QCOMPARE(loggedIn.count(), 0);
    QCOMPARE(settings->email(), QString());
    // The only request after the first sign-in is the handler's own; no dashboard or bikes fetch
    // follows.
    QCOMPARE(http->paths().mid(1), signsInAgain ? QStringList{"POST /login"} : QStringList());
    // Bert's attempt keeps its name and password for its own answer.
    QCOMPARE(ApiTestAccess::loginUser(*api), signsInAgain ? QStringLiteral("Bert") : QString());
    QCOMPARE(ApiTestAccess::loginPassword(*api), signsInAgain ? QStringLiteral("pw-bert") : QString());
}

void TestApiSession::signInAfterErrorHandlerSignsOut_data()
{
    QTest::addColumn<bool>("retry"); // the lower-case retry clears the error, else login() itself
    QTest::newRow("login") << false;
    QTest::newRow("lower-case retry") << true;
}

// An error is shown while the user signs in (another request failed); the
// sign-in clears it, and the scene signs out on hearing that. Nothing that
// follows may sign in.
void TestApiSession::signInAfterErrorHandlerSignsOut()
{
    QFETCH(bool, retry);
    // Without a retry the handler is armed from the start, so the clearing inside login() itself
    // triggers it.
    bool armed = !retry;
    bool acted = false;
    connect(api, &Api::lastErrorChanged, this, [&] {
        if (armed && !acted && api->readLastError().isEmpty()) {
            acted = true;
            api->logout();
        }
    });
    ApiTestAccess::setLastError(*api, QStringLiteral("Fehler"));
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    if (retry) {
        ApiTestAccess::setLastError(*api, QStringLiteral("Fehler"));
        // Armed only after the error is set again, so the retry's clearing triggers the handler,
        // not login()'s.
        armed = true;
        QVERIFY(http->answerLatest("/login", 200, refusal("authentication_failed", "Falsches Passwort")));
    }
    QVERIFY(acted);
    // Accepts every open sign-in that is left; none of them may sign in.
    while (http->answerLatest("/login", 200, R"({"success":true,"data":{"api_token":"TOK-anna"}})")) { }
    QVERIFY2(!api->loggedIn(), qPrintable(http->paths().join(", ")));
    QCOMPARE(settings->token(), QString());
    // When login() itself triggers the logout no request leaves; with the retry only the first
    // attempt went out.
    QCOMPARE(http->paths().count(QStringLiteral("POST /login")), retry ? 1 : 0);
}

void TestApiSession::failedAnswerAfterBusyHandler_data()
{
    // A person update or a found place needs a running session, so those rows sign in first.
    QTest::addColumn<bool>("signIn");       // the request is a sign-in, else a person update
    QTest::addColumn<QString>("failure");   // "transport", "not JSON", "401" or "place found"
    QTest::addColumn<bool>("signsInAgain"); // the handler signs in as Bert, else signs out
    QTest::newRow("sign-in, transport error, signs out") << true << "transport" << false;
    QTest::newRow("sign-in, transport error, signs in as Bert") << true << "transport" << true;
    QTest::newRow("sign-in, not JSON, signs out") << true << "not JSON" << false;
    QTest::newRow("update, transport error, signs out") << false << "transport" << false;
    QTest::newRow("update, not JSON, signs out") << false << "not JSON" << false;
    QTest::newRow("update, 401, signs out") << false << "401" << false;
    QTest::newRow("place found, empty answer, signs out") << false << "place found" << false;
}

// A busyChanged handler that signs out or in again ends the request before
// its outcome is handled: the scene hears nothing more of it.
void TestApiSession::failedAnswerAfterBusyHandler()
{
    QFETCH(bool, signIn);
    QFETCH(QString, failure);
    QFETCH(bool, signsInAgain);
    if (signIn) {
        api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    } else {
        signInAs(QStringLiteral("Anna"));
        if (failure == QLatin1String("place found"))
            api->markPoiFound(5);
        else
            api->updatePerson({{QStringLiteral("nickname"), QStringLiteral("A")}});
    }
    // The tag of the request that is about to fail.
    const int tag = http->requests.last().tag;
    bool acted = false;
    connect(api, &Api::busyChanged, this, [&] {
        // The handler waits until the request is no longer open, so it runs as the failed answer
        // is handled.
        if (acted || http->open.contains(tag))
            return;
        acted = true;
        if (signsInAgain)
            api->login(QStringLiteral("Bert"), QStringLiteral("pw-bert"));
        else
            api->logout();
    });
    if (failure == QLatin1String("transport"))
        http->fail(tag, QStringLiteral("Zeitüberschreitung"));
    else if (failure == QLatin1String("401"))
        http->answer(tag, 401, R"({"success":false})");
    else if (failure == QLatin1String("place found"))
        http->answer(tag, 200, "");
    else
        http->answer(tag, 500, "oops");
    QVERIFY(acted);
    // Neither an error nor a places message may appear after the handler ended the session.
    QCOMPARE(api->readLastError(), QString());
    QCOMPARE(api->readPoiMessage(), QString());
}

// While Bert's sign-in empties Anna's data, a handler of the emptied person
// signs out: the scene hears one change of loggedIn, to signed out.
void TestApiSession::signOutWhileNewAccountIsEmptied()
{
    signInAs(QStringLiteral("Anna"));
    // The second sign-in is still on its way when the handler is attached.
    api->login(QStringLiteral("Bert"), QStringLiteral("pw-bert"));
    bool acted = false;
    connect(api, &Api::personChanged, this, [&] {
        // The new sign-in empties the first account's person record, and the handler signs out on
        // hearing that.
        if (!acted && api->readPerson().isEmpty()) {
            acted = true;
            api->logout();
        }
    });
    QList<bool> heard;
    connect(api, &Api::loggedInChanged, this, [&] { heard << api->loggedIn(); });
    QVERIFY(http->answerLatest("/login", 200, R"({"success":true,"data":{"api_token":"TOK-Bert"}})"));
    QVERIFY(acted);
    QVERIFY(!api->loggedIn());
    QCOMPARE(settings->token(), QString());
    // Only one loggedInChanged, to signed out; the sign-in's own change is never heard.
    QCOMPARE(heard, QList<bool>{false});
}

// A missing helper fails the sign-in inside the send: its error stays shown.
void TestApiSession::signInFailingInsideTheSend()
{
    ApiTestAccess::setLastError(*api, QStringLiteral("Fehler"));
    // With immediate, the queued failure arrives inside the send call itself.
    http->immediate = true;
    http->queueFailure(QStringLiteral("no helper"));
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    // The failure text replaces the earlier error and is not cleared once login returns.
    QCOMPARE(api->readLastError(), QStringLiteral("no helper"));
    QVERIFY(!api->loggedIn());
}

void TestApiSession::endedSearchEnds_data()
{
    QTest::addColumn<bool>("organisations");
    // A 401 ends the session while the search stays flagged as running.
    QTest::addColumn<bool>("byLogout"); // else a 401 ends the session, and the search runs on
    QTest::addColumn<int>("status");    // 0: a transport failure
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("searchingNow"); // the running session searches too

    // The found body holds both lists, so it serves people and organisation searches alike.
    const QByteArray found = R"({"success":true,"data":{"people":[{"id":9}],"organisations":[{"id":9}]}})";
    const QByteArray refused = R"({"success":false,"message":"Nein"})";
    for (const bool organisations : {false, true}) {
        for (const bool byLogout : {true, false}) {
            const QString what = QLatin1String(organisations ? "organisations" : "people")
                + QLatin1String(byLogout ? " after logout" : " after a 401");
            for (const bool searchingNow : {false, true}) {
                const QString tail = searchingNow ? QStringLiteral(", searching again") : QString();
                QTest::newRow(qPrintable(what + ", found" + tail))
                    << organisations << byLogout << 200 << found << searchingNow;
                QTest::newRow(qPrintable(what + ", refused" + tail))
                    << organisations << byLogout << 200 << refused << searchingNow;
                QTest::newRow(qPrintable(what + ", no answer" + tail))
                    << organisations << byLogout << 0 << QByteArray() << searchingNow;
            }
        }
    }
}

// A search of the ended session shows nothing and keeps nothing waiting:
// its flag ends, unless the running session has a search of its own on
// the way.
void TestApiSession::endedSearchEnds()
{
    QFETCH(bool, organisations);
    QFETCH(bool, byLogout);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, searchingNow);
    // Starts one search of the row's kind and returns its tag.
    const auto search = [&](const QString &text) {
        if (organisations)
            api->searchOrganisations(text, QString());
        else
            api->searchFriends(text);
        return http->requests.last().tag;
    };
    const auto flag = [&] { return organisations ? api->readSearchingOrganisations() : api->readSearching(); };

    ApiTestAccess::storeToken(*api, QStringLiteral("T"));
    const int oldTag = search(QStringLiteral("Anna"));
    if (byLogout) {
        api->logout();
    } else {
        api->fetchNews();
        QVERIFY(http->answerLatest(QStringLiteral("/notifications"), 401, QByteArray()));
        QVERIFY(!api->loggedIn());
    }
    if (searchingNow) {
        signInAs(QStringLiteral("Bert"));
        search(QStringLiteral("Bert"));
    }
    // Results of the running session are set by hand, so any change made by the old answer shows.
    const QVariantList shown{QVariantMap{{"id", 1}}};
    ApiTestAccess::foundPeople(*api) = shown;
    ApiTestAccess::foundOrganisations(*api) = shown;
    QSignalSpy people(api, &Api::searchChanged);
    QSignalSpy found(api, &Api::organisationSearchChanged);
    // logout ends both searches; a 401 leaves the old one running.
    QCOMPARE(flag(), searchingNow || !byLogout);

    if (status == 0)
        http->fail(oldTag, QStringLiteral("down"));
    else
        http->answer(oldTag, status, body);

    // Only after a 401 with no new search does the old answer end the flag and announce it.
    const bool ends = !byLogout && !searchingNow;
    QCOMPARE(flag(), searchingNow);
    // Results are never touched by the old answer.
    QCOMPARE(api->readFoundPeople(), shown);
    QCOMPARE(api->readFoundOrganisations(), shown);
    QCOMPARE(people.count(), ends && !organisations ? 1 : 0);
    QCOMPARE(found.count(), ends && organisations ? 1 : 0);
    // Only the 401 itself spoke, until a sign-in cleared it.
    QCOMPARE(api->readLastError(), ends ? QStringLiteral("Please sign in again") : QString());
}

void TestApiSession::cookiesRotateInsideSession_data()
{
    // Each step answers one of the open requests, all sent with "TOK-Anna":
    // "/path" alone, or with "cookie=V" (an "fw_login" cookie) or
    // "apiToken=V" (in a Dashboard answer).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("token");

    QTest::newRow("each answer renews the token")
        << QStringList{"/bikes cookie=C1", "/friends cookie=C2", "/dashboard cookie=C3"} << "C3";
    QTest::newRow("later answers without cookie keep the last one")
        << QStringList{"/friends cookie=C1", "/bikes cookie=C2", "/dashboard", "/organisations/preferred"} << "C2";
    QTest::newRow("cookie after the dashboard's token")
        << QStringList{"/dashboard apiToken=D1", "/friends cookie=C2"} << "C2";
    QTest::newRow("dashboard's token after a cookie")
        << QStringList{"/friends cookie=C1", "/dashboard apiToken=D2"} << "D2";
}

// The service renews its cookie with several answers of one session: the
// last one to arrive wins, whatever token its request carried, and is
// what the next request carries.
void TestApiSession::cookiesRotateInsideSession()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, token);

    signInAs(QStringLiteral("Anna"));
    // fetchCommunity sends the friends, preferred organisations and share-URL requests; the
    // sign-in already sent dashboard and bikes.
    api->fetchCommunity();
    // Every request after the sign-in went out with the sign-in token.
    for (const RecordingHttp::Request &r : qAsConst(http->requests).mid(1))
        QCOMPARE(r.header(QStringLiteral("Cookie")), QStringLiteral("fw_login=TOK-Anna"));
    QSignalSpy loggedIn(api, &Api::loggedInChanged);

    for (const QString &step : steps) {
        // The first word is the path; the rest, if any, names how the answer renews the token.
        const QString path = step.section(QLatin1Char(' '), 0, 0);
        const QString renewal = step.section(QLatin1Char(' '), 1);
        const QString value = renewal.section(QLatin1Char('='), 1);
        QList<QPair<QString, QString>> cookies;
        QByteArray data = "{}";
        if (renewal.startsWith(QLatin1String("cookie=")))
            cookies << qMakePair(QStringLiteral("fw_login"), value);
        else if (renewal.startsWith(QLatin1String("apiToken=")))
            data = R"({"apiToken":")" + value.toUtf8() + "\"}";
        answer(path, R"({"success":true,"data":)" + data + "}", cookies);
    }

    QVERIFY(api->loggedIn());
    QCOMPARE(ApiTestAccess::sessionToken(*api), token);
    QCOMPARE(settings->token(), token);
    QVERIFY(loggedIn.count() >= 1);
    api->fetchNews();
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=") + token);

    // A request under the last token but one is refused alone.
    QVERIFY(http->answerLatest(QStringLiteral("/friends/getshareurl"), 401, QByteArray()));
    QCOMPARE(ApiTestAccess::sessionToken(*api), token);
    QCOMPARE(api->readLastError(), QStringLiteral("The server refused the request"));
    // One under the running token ends the session.
    QVERIFY(http->answerLatest(QStringLiteral("/newsevents"), 401, QByteArray()));
    QVERIFY(!api->loggedIn());
    QCOMPARE(settings->token(), QString());
    QCOMPARE(api->readLastError(), QStringLiteral("Please sign in again"));
}

void TestApiSession::tokenThatCannotBeCarried_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("carried");

    // Tokens over 4096 characters cannot be carried.
    QTest::newRow("200000 characters") << QString(200000, QLatin1Char('a')) << false;
    QTest::newRow("4097 characters") << QString(4097, QLatin1Char('a')) << false;
    QTest::newRow("U+0001") << QStringLiteral("abc\u0001def") << false;
    QTest::newRow("line feed") << QStringLiteral("abc\ndef") << false;
    QTest::newRow("DEL") << QStringLiteral("abc\u007fdef") << false;
    QTest::newRow("blank") << QStringLiteral("abc def") << false;
    // Blanks, semicolons, commas, control characters, DEL and non-ASCII characters all make a
    // token unusable.
    QTest::newRow("semicolon") << QStringLiteral("abc;def=1") << false;
    QTest::newRow("comma") << QStringLiteral("abc,def") << false;
    QTest::newRow("not ASCII") << QString::fromUtf8("abcäef") << false;
    QTest::newRow("4096 characters") << QString(4096, QLatin1Char('z')) << true;
    // Every other printable ASCII character is allowed, quotes and backslash included.
    QTest::newRow("printable ASCII") << QStringLiteral("A-z_0.9~+/=!#$%&'()*:<>?@[]^`{|}\"\\") << true;
}

// Such a token would make every later request fail before it leaves the
// phone, through a restart and a new sign-in: it counts as none, on every
// way a token arrives.
void TestApiSession::tokenThatCannotBeCarried()
{
    QFETCH(QString, token);
    QFETCH(bool, carried);
    // The token is JSON-encoded so control characters and quotes can sit inside the answer bodies.
    const QString tokenJson = QString::fromUtf8(Json::serialize(token));

    // In the sign-in answer.
    if (!carried)
        QTest::ignoreMessage(QtWarningMsg, R"(vantel: login answer without a token ("api_token"))");
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":)" + tokenJson.toUtf8() + "}}");
    QCOMPARE(api->loggedIn(), carried);
    QCOMPARE(settings->token(), carried ? token : QString());
    QCOMPARE(api->readLastError(), carried ? QString() : QStringLiteral("The server sent no token"));
    api->logout();

    // As the sign-in answer's cookie.
    if (!carried)
        QTest::ignoreMessage(QtWarningMsg, R"(vantel: login answer without a token ())");
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    answer(QStringLiteral("/login"), R"({"success":true,"data":{}})", {{QStringLiteral("fw_login"), token}});
    QCOMPARE(api->loggedIn(), carried);
    QCOMPARE(settings->token(), carried ? token : QString());
    api->logout();

    // As a new token of a running session, in a cookie or the dashboard.
    ApiTestAccess::storeToken(*api, QStringLiteral("T"));
    api->refresh();
    // refresh sends dashboard and bikes; the bikes answer brings the token as a cookie.
    QVERIFY(http->answerLatest(QStringLiteral("/bikes"), 200, kAccepted, {{QStringLiteral("fw_login"), token}}));
    QCOMPARE(ApiTestAccess::sessionToken(*api), carried ? token : QStringLiteral("T"));
    // Reset first, because a carried token changed it just above.
    ApiTestAccess::storeToken(*api, QStringLiteral("T"));
    answer(QStringLiteral("/dashboard"), R"({"success":true,"data":{"apiToken":)" + tokenJson.toUtf8() + "}}");
    QCOMPARE(ApiTestAccess::sessionToken(*api), carried ? token : QStringLiteral("T"));
    QCOMPARE(settings->token(), carried ? token : QStringLiteral("T"));
    api->logout();

    // Stored by an older version: resuming takes none and sends nothing.
    settings->setToken(token);
    const int sent = http->requests.size();
    api->resume();
    QCOMPARE(api->loggedIn(), carried);
    QCOMPARE(http->requests.size(), sent + (carried ? 1 : 0));

    // Whatever came before, a sign-in goes out and a good token is taken.
    api->logout();
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    // The new sign-in carries no cookie, so no bad token travels with it.
    QVERIFY(http->requests.last().headers.isEmpty());
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"GOOD"}})");
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("GOOD"));
    api->fetchNews();
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=GOOD"));
}

void TestApiSession::resume()
{
    settings->setToken(QStringLiteral("STORED"));
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    api->resume();
    // Each call signs in again, emits loggedInChanged and sends its own person request.
    api->resume();

    QVERIFY(api->loggedIn());
    QCOMPARE(loggedIn.count(), 2);
    const auto persons = requestsTo(QStringLiteral("/person"));
    QCOMPARE(persons.size(), 2);
    for (const auto &r : persons) {
        QCOMPARE(r.method, QStringLiteral("GET"));
        QVERIFY(r.body.isEmpty());
        // The stored token goes out as the fw_login cookie.
        QCOMPARE(r.header(QStringLiteral("Cookie")), QStringLiteral("fw_login=STORED"));
    }
}

void TestApiSession::resumeWithoutStoredToken()
{
    // An empty stored token makes resume do nothing, even with a token held in memory.
    ApiTestAccess::sessionToken(*api) = QStringLiteral("MEMORY");
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    api->resume();
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("MEMORY"));
    QCOMPARE(loggedIn.count(), 0);
    QVERIFY(http->requests.isEmpty());
}

// A resumed session is a session of its own: what the one before it had
// on its way fills nothing and renews nothing.
void TestApiSession::resumeStartsSession()
{
    ApiTestAccess::storeToken(*api, QStringLiteral("EARLIER"));
    // Requests of the earlier session are still open when the resume begins.
    api->fetchCommunity();
    settings->setToken(QStringLiteral("STORED"));
    api->resume();
    QSignalSpy community(api, &Api::communityChanged);

    // The earlier session's answer, with a renewed cookie, fills nothing and renews nothing.
    QVERIFY(http->answerLatest(QStringLiteral("/friends"), 200, R"({"success":true,"data":[{"id":1}]})",
                               {{QStringLiteral("fw_login"), QStringLiteral("EARLIER-2")}}));
    // The earlier session's 401 neither ends the resumed session nor shows an error.
    QVERIFY(http->answerLatest(QStringLiteral("/friends/getshareurl"), 401, QByteArray()));
    QCOMPARE(community.count(), 0);
    QCOMPARE(api->readFriends(), QVariantList());
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("STORED"));
    QCOMPARE(settings->token(), QStringLiteral("STORED"));
    QCOMPARE(api->readLastError(), QString());

    // The resumed session's own answers count.
    QVERIFY(http->answerLatest(QStringLiteral("/person"), 200, R"({"success":true,"data":{"firstName":"Anna"}})",
                               {{QStringLiteral("fw_login"), QStringLiteral("STORED-2")}}));
    QCOMPARE(api->readPerson().value("firstName").toString(), QStringLiteral("Anna"));
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("STORED-2"));
}

void TestApiSession::resumeWhoseHandlerSignsOut_data()
{
    QTest::addColumn<QString>("held"); // the token held before resume
    QTest::newRow("signed out") << QString();
    QTest::newRow("over another session") << QStringLiteral("EARLIER");
    QTest::newRow("the token already held") << QStringLiteral("STORED");
}

// The scene signs out as soon as it hears of the resumed session: nothing
// of that session goes out afterwards.
void TestApiSession::resumeWhoseHandlerSignsOut()
{
    QFETCH(QString, held);

    if (!held.isEmpty())
        ApiTestAccess::storeToken(*api, held);
    settings->setToken(QStringLiteral("STORED"));
    connect(api, &Api::loggedInChanged, this, [&] {
        if (api->loggedIn())
            api->logout();
    });
    api->resume();
    QVERIFY(!api->loggedIn());
    QCOMPARE(settings->token(), QString());
    // Nothing goes out at all, not even the person request resume would send.
    QCOMPARE(http->paths(), QStringList());
}

void TestApiSession::personAnswer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVariantMap>("person");

    const QVariantMap anna{{"firstName", "Anna"}, {"id", 4}};
    // Keys beside person are not kept.
    QTest::newRow("person key") << "/person" << QByteArray(R"({"person":{"firstName":"Anna","id":4},"x":1})")
                                << anna;
    // Without a person key the whole data is the person record.
    QTest::newRow("whole data") << "/person" << QByteArray(R"({"firstName":"Anna","id":4})") << anna;
    // A person value that is not an object gives an empty record, not the whole data.
    QTest::newRow("person not a map") << "/person" << QByteArray(R"({"person":"Anna","id":4})") << QVariantMap();
    // An update answer follows the same rule.
    QTest::newRow("update answer") << "/person/update" << QByteArray(R"({"person":{"firstName":"Anna","id":4}})")
                                   << anna;
}

void TestApiSession::personAnswer()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, data);
    QFETCH(QVariantMap, person);

    settings->setToken(QStringLiteral("T"));
    // Resume sends a person request and the update sends another, so either path is open to be
    // answered.
    api->resume();
    api->updatePerson({{"firstName", "Anna"}});
    QSignalSpy changed(api, &Api::personChanged);
    answer(path, R"({"success":true,"data":)" + data + "}");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(api->readPerson(), person);
}

void TestApiSession::logoutSignalsInOrder()
{
    ApiTestAccess::storeToken(*api, QStringLiteral("T"));
    QStringList order;
    // The order in which the signals are connected does not matter; the recorded order is the
    // emission order.
    const QList<QPair<const char *, void (Api::*)()>> signalList{
        {"loggedInChanged", &Api::loggedInChanged},
        {"busyChanged", &Api::busyChanged},
        {"personChanged", &Api::personChanged},
        {"lastErrorChanged", &Api::lastErrorChanged},
        {"bikesChanged", &Api::bikesChanged},
        {"communityChanged", &Api::communityChanged},
        {"searchChanged", &Api::searchChanged},
        {"organisationSearchChanged", &Api::organisationSearchChanged},
        {"timelineChanged", &Api::timelineChanged},
        {"journeyLogsChanged", &Api::journeyLogsChanged},
        {"poisChanged", &Api::poisChanged},
        {"challengesChanged", &Api::challengesChanged},
        {"newsChanged", &Api::newsChanged},
        {"goalsChanged", &Api::goalsChanged},
        {"dashboardChanged", &Api::dashboardChanged},
    };
    for (const auto &s : signalList) {
        const QString name = QString::fromLatin1(s.first);
        connect(api, s.second, this, [&order, name] { order << name; });
    }

    api->logout();
    // loggedInChanged comes first, then the data signals. busyChanged, lastErrorChanged and
    // searchChanged are not emitted in this state.
    QCOMPARE(order, (QStringList{"loggedInChanged", "personChanged", "dashboardChanged", "bikesChanged",
                                 "communityChanged", "timelineChanged", "challengesChanged", "journeyLogsChanged",
                                 "poisChanged", "goalsChanged", "newsChanged", "organisationSearchChanged"}));
    QVERIFY(!api->loggedIn());
    QCOMPARE(settings->token(), QString());
}

void TestApiSession::logoutKeeps()
{
    settings->setEmail(QStringLiteral("anna@example.org"));
    settings->setToken(QStringLiteral("T"));
    api->resume();
    answer(QStringLiteral("/person"), R"({"success":true,"data":{"firstName":"Anna"}})");
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), QStringLiteral("/bikes"), {});
    answer(QStringLiteral("/bikes"), R"({"success":true,"data":[{"id":3,"name":"Stadtrad"}]})");
    QCOMPARE(api->readBikes(), QStringList{"Stadtrad"});

    // Internals are set by hand so the checks below show which ones logout clears and which it
    // keeps.
    ApiTestAccess::uploadQueue(*api) = QStringList{"2024-05-01T080000"};
    ApiTestAccess::bikesRequested(*api) = true;
    ApiTestAccess::setLastError(*api, QStringLiteral("Fehler"));
    ApiTestAccess::searching(*api) = true;
    ApiTestAccess::foundPeople(*api) = QVariantList{QVariantMap{{"id", 1}}};
    ApiTestAccess::searchingOrganisations(*api) = true;
    ApiTestAccess::foundOrganisations(*api) = QVariantList{QVariantMap{{"id", 2}}};
    ApiTestAccess::poiChallengeId(*api) = 9;
    ApiTestAccess::loginUser(*api) = QStringLiteral("anna");
    ApiTestAccess::loginPassword(*api) = QStringLiteral("pw");
    ApiTestAccess::reloginInProgress(*api) = true;
    // A friends request is left open over the logout.
    ApiTestAccess::sendJson(*api, RequestKind::Friends, QStringLiteral("GET"), QStringLiteral("/friends"), {});

    api->logout();

    // Emptied.
    QCOMPARE(api->readPerson(), QVariantMap());
    QCOMPARE(api->readBikes(), QStringList());
    QCOMPARE(api->readBikeList(), QVariantList());
    QCOMPARE(api->readFoundOrganisations(), QVariantList());
    QCOMPARE(api->readSearchingOrganisations(), false);
    QCOMPARE(ApiTestAccess::poiChallengeId(*api), 0);
    QCOMPARE(ApiTestAccess::loginUser(*api), QString());
    QCOMPARE(ApiTestAccess::loginPassword(*api), QString());
    QCOMPARE(ApiTestAccess::reloginInProgress(*api), false);
    QCOMPARE(api->readSearching(), false);
    QCOMPARE(api->readFoundPeople(), QVariantList());
    // Kept.
    QCOMPARE(ApiTestAccess::uploadQueue(*api), QStringList{"2024-05-01T080000"});
    QCOMPARE(ApiTestAccess::bikesRequested(*api), true);
    QCOMPARE(api->readLastError(), QStringLiteral("Fehler"));
    QCOMPARE(settings->email(), QStringLiteral("anna@example.org"));
    QCOMPARE(ApiTestAccess::busyCount(*api), 1);
    QCOMPARE(ApiTestAccess::pending(*api).size(), 1);

    // An answer still in flight is handled as usual afterwards.
    answer(QStringLiteral("/friends"), kAccepted);
    QCOMPARE(ApiTestAccess::busyCount(*api), 0);
}

void TestApiSession::logoutWhileSignedOut()
{
    settings->setToken(QStringLiteral("LEFT OVER"));
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    QSignalSpy person(api, &Api::personChanged);
    QSignalSpy pois(api, &Api::poisChanged);
    // Signed out already, logout still clears the left-over stored token and emits the data
    // signals, but not loggedInChanged.
    api->logout();
    QCOMPARE(loggedIn.count(), 0);
    QCOMPARE(person.count(), 1);
    QCOMPARE(pois.count(), 1);
    QCOMPARE(settings->token(), QString());
}

void TestApiSession::displayName_data()
{
    QTest::addColumn<QByteArray>("person");
    QTest::addColumn<QString>("name");

    // First and last name are joined with a blank; the nickname is ignored when a name exists.
    QTest::newRow("first and last") << QByteArray(R"({"firstName":"Anna","lastName":"Berg","nickname":"ab"})")
                                    << "Anna Berg";
    QTest::newRow("first only") << QByteArray(R"({"firstName":"Anna","lastName":""})") << "Anna";
    QTest::newRow("last only") << QByteArray(R"({"lastName":"Berg"})") << "Berg";
    // The nickname is used only when the names are empty.
    QTest::newRow("nickname") << QByteArray(R"({"firstName":"","nickname":"ab"})") << "ab";
    // A nickname key that is present but empty or null gives an empty name, not the e-mail.
    QTest::newRow("empty nickname") << QByteArray(R"({"nickname":""})") << "";
    QTest::newRow("null nickname") << QByteArray(R"({"nickname":null})") << "";
    QTest::newRow("e-mail") << QByteArray(R"({"id":4})") << "anna@example.org";
    // Names of blanks only count as empty, so the e-mail is shown.
    QTest::newRow("blank names, e-mail") << QByteArray(R"({"firstName":" ","lastName":" "})")
                                         << "anna@example.org";
}

void TestApiSession::displayName()
{
    QFETCH(QByteArray, person);
    QFETCH(QString, name);

    settings->setEmail(QStringLiteral("anna@example.org"));
    // Before any person is known, the stored e-mail is the display name.
    QCOMPARE(api->displayName(), QStringLiteral("anna@example.org"));
    settings->setToken(QStringLiteral("T"));
    api->resume();
    answer(QStringLiteral("/person"), R"({"success":true,"data":{"person":)" + person + "}}");
    QCOMPARE(api->displayName(), name);
    QCOMPARE(api->property("displayName").toString(), name);
}

void TestApiSession::updatePerson()
{
    ApiTestAccess::storeToken(*api, QStringLiteral("T"));
    // Nested maps and lists are dropped from the body; numbers, texts, booleans and null are sent.
    api->updatePerson({{"firstName", "Anna"},
                       {"address", QVariantMap{{"city", "Kiel"}}},
                       {"tags", QVariantList{"a", "b"}},
                       {"age", 41},
                       {"public", false},
                       {"nickname", QVariant()}});
    // With only a nested value the body is empty, yet the request still goes out.
    api->updatePerson({{"address", QVariantMap{{"city", "Kiel"}}}});
    // setVisibleForFriends sends through the same update request.
    api->setVisibleForFriends(true);

    const auto updates = requestsTo(QStringLiteral("/person/update"));
    QCOMPARE(updates.size(), 3);
    QCOMPARE(updates.at(0).method, QStringLiteral("PUT"));
    QCOMPARE(updates.at(0).body, QByteArray(R"({"age":41,"firstName":"Anna","nickname":null,"public":false})"));
    QCOMPARE(updates.at(1).body, QByteArray());
    QCOMPARE(updates.at(2).body, QByteArray(R"({"visibleForFriends":true})"));
}

void TestApiSession::updatePersonNeedsSignIn()
{
    QSignalSpy errors(api, &Api::lastErrorChanged);
    // Without a session nothing is sent and no error is shown.
    api->updatePerson({{"firstName", "Anna"}});
    api->setVisibleForFriends(false);
    QVERIFY(http->requests.isEmpty());
    QCOMPARE(errors.count(), 0);
}

VANTEL_TEST_CORE_MAIN(TestApiSession)
#include "tst_apisession.moc"
