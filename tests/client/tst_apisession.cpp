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
    void tokenThatCannotBeCarried_data();
    void tokenThatCannotBeCarried();
    void resume();
    void resumeWithoutStoredToken();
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
    QList<RecordingHttp::Request> requestsTo(const QString &path) const;
    QVariantMap bodyOf(const RecordingHttp::Request &request) const;
    // Answers the latest open request to a path.
    void answer(const QString &path, const QByteArray &body, const QList<QPair<QString, QString>> &cookies = {});
    static QString digest(const QString &user, const QString &password);

    Settings *settings = nullptr;
    RecordingHttp *http = nullptr;
    Api *api = nullptr;
};

namespace {
const QByteArray kAccepted = R"({"success":true,"data":{}})";

QByteArray refusal(const QString &error, const QString &message)
{
    return Json::serialize(QVariantMap{{"success", false}, {"error", error}, {"message", message}});
}
}

void TestApiSession::init()
{
    settings = new Settings;
    settings->setToken(QString());
    settings->setEmail(QString());
    http = new RecordingHttp;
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
    QVERIFY2(http->answerLatest(path, 200, body, cookies), qPrintable("no open request to " + path));
}

QString TestApiSession::digest(const QString &user, const QString &password)
{
    const QByteArray input = user.toUtf8() + password.toUtf8() + QByteArray(Deployment::loginSalt);
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex());
}

void TestApiSession::signInBody()
{
    ApiTestAccess::setLastError(*api, QStringLiteral("old failure"));
    api->login(QStringLiteral("  Anna.Berg@Example.org\t"), QStringLiteral(" geheim "));

    QCOMPARE(api->readLastError(), QString());
    const auto logins = requestsTo(QStringLiteral("/login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.at(0).method, QStringLiteral("POST"));
    QVERIFY(logins.at(0).headers.isEmpty());

    const QString secure = digest(QStringLiteral("Anna.Berg@Example.org"), QStringLiteral(" geheim "));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(secure).hasMatch());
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

    const Reply wrong{200, refusal("authentication_failed", "Falsche Anmeldedaten")};
    const Reply wrongAgain{200, refusal("authentication_failed", "Immer noch falsch")};
    const Reply locked{200, refusal("account_locked", "Gesperrt")};
    const Reply accepted{200, R"({"success":true,"data":{"api_token":"T1"}})"};

    QTest::newRow("mixed case, both refused: one retry, no third")
        << " Anna@Example.ORG " << "pw" << QList<Reply>{wrong, wrongAgain}
        << QStringList{"Anna@Example.ORG", "anna@example.org"} << "Immer noch falsch";
    QTest::newRow("retry accepted") << "Anna@Example.org" << "pw" << QList<Reply>{wrong, accepted}
                                    << QStringList{"Anna@Example.org", "anna@example.org"} << QString();
    QTest::newRow("already lower case") << "anna@example.org" << "pw" << QList<Reply>{wrong}
                                        << QStringList{"anna@example.org"} << "Falsche Anmeldedaten";
    QTest::newRow("empty password") << "Anna" << "" << QList<Reply>{wrong} << QStringList{"Anna"}
                                    << "Falsche Anmeldedaten";
    QTest::newRow("other refusal") << "Anna" << "pw" << QList<Reply>{locked} << QStringList{"Anna"} << "Gesperrt";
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
        QCOMPARE(body.value("password").toString(), password);
        QCOMPARE(body.value("secure").toString(), digest(body.value("user").toString(), password));
    }
    QCOMPARE(users, sentUsers);
    for (const auto &r : logins)
        QVERIFY(!http->open.contains(r.tag));
    QCOMPARE(api->readLastError(), lastError);
    QCOMPARE(errors.count(), lastError.isEmpty() ? 0 : 1);
    QCOMPARE(ApiTestAccess::reloginInProgress(*api), false);
    QCOMPARE(ApiTestAccess::loginPassword(*api), QString());
}

void TestApiSession::newLoginEndsRetry()
{
    // A retry that is still running does not keep a new sign-in from
    // getting its own retry.
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    answer(QStringLiteral("/login"), refusal("authentication_failed", "Nein"));
    QVERIFY(ApiTestAccess::reloginInProgress(*api));
    api->login(QStringLiteral("Bert"), QStringLiteral("pw2"));
    QVERIFY(!ApiTestAccess::reloginInProgress(*api));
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

    QTest::newRow("api_token") << QByteArray(R"({"api_token":"A","person":{"nickname":"anna"}})") << QString() << "A";
    QTest::newRow("api_token wins over token") << QByteArray(R"({"token":"B","api_token":"A"})") << QString() << "A";
    QTest::newRow("token") << QByteArray(R"({"token":"B","api_token":""})") << QString() << "B";
    QTest::newRow("inside user") << QByteArray(R"({"user":{"api_token":"C","id":3}})") << QString() << "C";
    QTest::newRow("cookie only") << QByteArray(R"({"user":{}})") << "D" << "D";
    QTest::newRow("body wins over an earlier cookie") << QByteArray(R"({"api_token":"A"})") << "D" << "A";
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
    QCOMPARE(settings->email(), QStringLiteral("Anna@Example.org"));
    QCOMPARE(api->readLastError(), QString());
    QCOMPARE(ApiTestAccess::loginPassword(*api), QString());
    QVERIFY(loggedIn.count() >= 1);
    QCOMPARE(person.count(), 1);
    const QVariantMap dataMap = Json::parse(data).toMap();
    QCOMPARE(api->readPerson(), dataMap.contains("person") ? dataMap.value("person").toMap() : dataMap);
}

void TestApiSession::answerWithoutToken()
{
    QSignalSpy person(api, &Api::personChanged);
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    QTest::ignoreMessage(QtWarningMsg, R"(vantel: login answer without a token ("person", "user"))");
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"person":{"firstName":"Anna"},"user":{}}})",
           {{QStringLiteral("fw_login"), QString()}, {QStringLiteral("FW_LOGIN"), QStringLiteral("X")}});

    QVERIFY(!api->loggedIn());
    QCOMPARE(api->readLastError(), QStringLiteral("The server sent no token"));
    QCOMPARE(ApiTestAccess::loginPassword(*api), QString());
    QCOMPARE(settings->email(), QString());
    QCOMPARE(person.count(), 0);
    QCOMPARE(requestsTo(QStringLiteral("/login")).size(), 1);
}

void TestApiSession::answerWithoutTokenWhileSignedIn()
{
    ApiTestAccess::storeToken(*api, QStringLiteral("OLD"));
    QSignalSpy person(api, &Api::personChanged);
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"nickname":"anna"}})");

    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("OLD"));
    QCOMPARE(api->readLastError(), QString());
    QCOMPARE(person.count(), 1);
    QCOMPARE(api->readPerson(), (QVariantMap{{"nickname", "anna"}}));
    QCOMPARE(settings->email(), QStringLiteral("Anna"));
}

namespace {
QStringList *capturedMessages = nullptr;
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
    QFile::remove(logPath);

    QStringList messages;
    capturedMessages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    // A refusal with a retry, an answer that is not JSON, and an accepted
    // answer without a token: each writes to the log or warns.
    api->login(QStringLiteral("Anna"), password);
    answer(QStringLiteral("/login"), refusal("authentication_failed", "Nein"));
    answer(QStringLiteral("/login"), "<html>" + password.toUtf8() + "</html>");
    api->login(QStringLiteral("anna"), password);
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"note":"x"}})");
    qInstallMessageHandler(previous);
    capturedMessages = nullptr;

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    QVERIFY(logText.contains(QStringLiteral("-> POST /login")));
    QVERIFY(messages.size() >= 2);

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
    QTest::newRow("empty value does not sign out") << "fw_login" << "" << "OLD";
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
    ApiTestAccess::sendJson(*api, RequestKind::Friends, QStringLiteral("GET"), QStringLiteral("/friends"), {});
    answer(QStringLiteral("/friends"), kAccepted, {{name, value}});
    QCOMPARE(ApiTestAccess::sessionToken(*api), token);
    QCOMPARE(settings->token(), token);
    QCOMPARE(loggedIn.count(), token == QLatin1String("OLD") ? 0 : 1);
}

void TestApiSession::lateAnswerAfterLogout_data()
{
    QTest::addColumn<QString>("request"); // what was sent before the logout
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("cookie"); // value of a "fw_login" cookie, if any

    QTest::newRow("dashboard with apiToken") << "refresh" << "/dashboard" << QByteArray(R"({"apiToken":"LATE"})")
                                             << QString();
    QTest::newRow("login cookie on another answer") << "friends" << "/friends" << QByteArray("[]") << "LATE";
    QTest::newRow("sign-in with token") << "login" << "/login"
                                        << QByteArray(R"({"api_token":"LATE","person":{"firstName":"Anna"}})")
                                        << QString();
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
    api->logout();
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    QSignalSpy person(api, &Api::personChanged);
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
    QCOMPARE(http->requests.size(), sent); // no refresh after a sign-in
    QCOMPARE(api->readDashboard(), QVariantMap());

    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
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

    QTest::newRow("401") << "person" << 401 << QByteArray() << QString();
    QTest::newRow("dashboard with the old apiToken")
        << "refresh" << 200 << QByteArray(R"({"success":true,"data":{"apiToken":"OLD"}})") << QString();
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
    QVERIFY(http->open.contains(oldTag));
    http->answer(oldTag, status, body, cookies);

    QVERIFY(api->loggedIn());
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("NEW"));
    QCOMPARE(settings->token(), QStringLiteral("NEW"));
    QCOMPARE(loggedIn.count(), 0);
    QCOMPARE(api->readLastError(), QString());
    api->fetchNews();
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=NEW"));
}

void TestApiSession::unauthorizedBeforeNewSignIn()
{
    // The old token is refused first: it ends, and the sign-in that was on
    // its way still starts the new session.
    settings->setToken(QStringLiteral("OLD"));
    api->resume();
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    QVERIFY(http->answerLatest(QStringLiteral("/person"), 401, QByteArray()));
    QVERIFY(!api->loggedIn());
    QCOMPARE(settings->token(), QString());

    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"NEW"}})");
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("NEW"));
    QCOMPARE(settings->token(), QStringLiteral("NEW"));
    QCOMPARE(api->readLastError(), QString());
    QCOMPARE(http->paths().mid(2), (QStringList{"GET /dashboard", "GET /bikes"}));
}

void TestApiSession::tokenThatCannotBeCarried_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("carried");

    QTest::newRow("200000 characters") << QString(200000, QLatin1Char('a')) << false;
    QTest::newRow("4097 characters") << QString(4097, QLatin1Char('a')) << false;
    QTest::newRow("U+0001") << QStringLiteral("abc\u0001def") << false;
    QTest::newRow("line feed") << QStringLiteral("abc\ndef") << false;
    QTest::newRow("DEL") << QStringLiteral("abc\u007fdef") << false;
    QTest::newRow("blank") << QStringLiteral("abc def") << false;
    QTest::newRow("semicolon") << QStringLiteral("abc;def=1") << false;
    QTest::newRow("comma") << QStringLiteral("abc,def") << false;
    QTest::newRow("not ASCII") << QString::fromUtf8("abcäef") << false;
    QTest::newRow("4096 characters") << QString(4096, QLatin1Char('z')) << true;
    QTest::newRow("printable ASCII") << QStringLiteral("A-z_0.9~+/=!#$%&'()*:<>?@[]^`{|}\"\\") << true;
}

// Such a token would make every later request fail before it leaves the
// phone, through a restart and a new sign-in: it counts as none, on every
// way a token arrives.
void TestApiSession::tokenThatCannotBeCarried()
{
    QFETCH(QString, token);
    QFETCH(bool, carried);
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
    QVERIFY(http->answerLatest(QStringLiteral("/bikes"), 200, kAccepted, {{QStringLiteral("fw_login"), token}}));
    QCOMPARE(ApiTestAccess::sessionToken(*api), carried ? token : QStringLiteral("T"));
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
    api->resume();

    QVERIFY(api->loggedIn());
    QCOMPARE(loggedIn.count(), 2);
    const auto persons = requestsTo(QStringLiteral("/person"));
    QCOMPARE(persons.size(), 2);
    for (const auto &r : persons) {
        QCOMPARE(r.method, QStringLiteral("GET"));
        QVERIFY(r.body.isEmpty());
        QCOMPARE(r.header(QStringLiteral("Cookie")), QStringLiteral("fw_login=STORED"));
    }
}

void TestApiSession::resumeWithoutStoredToken()
{
    ApiTestAccess::sessionToken(*api) = QStringLiteral("MEMORY");
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    api->resume();
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("MEMORY"));
    QCOMPARE(loggedIn.count(), 0);
    QVERIFY(http->requests.isEmpty());
}

void TestApiSession::personAnswer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVariantMap>("person");

    const QVariantMap anna{{"firstName", "Anna"}, {"id", 4}};
    QTest::newRow("person key") << "/person" << QByteArray(R"({"person":{"firstName":"Anna","id":4},"x":1})")
                                << anna;
    QTest::newRow("whole data") << "/person" << QByteArray(R"({"firstName":"Anna","id":4})") << anna;
    QTest::newRow("person not a map") << "/person" << QByteArray(R"({"person":"Anna","id":4})") << QVariantMap();
    QTest::newRow("update answer") << "/person/update" << QByteArray(R"({"person":{"firstName":"Anna","id":4}})")
                                   << anna;
}

void TestApiSession::personAnswer()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, data);
    QFETCH(QVariantMap, person);

    settings->setToken(QStringLiteral("T"));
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
    // Kept.
    QCOMPARE(ApiTestAccess::uploadQueue(*api), QStringList{"2024-05-01T080000"});
    QCOMPARE(ApiTestAccess::bikesRequested(*api), true);
    QCOMPARE(api->readLastError(), QStringLiteral("Fehler"));
    QCOMPARE(api->readSearching(), true);
    QCOMPARE(api->readFoundPeople().size(), 1);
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

    QTest::newRow("first and last") << QByteArray(R"({"firstName":"Anna","lastName":"Berg","nickname":"ab"})")
                                    << "Anna Berg";
    QTest::newRow("first only") << QByteArray(R"({"firstName":"Anna","lastName":""})") << "Anna";
    QTest::newRow("last only") << QByteArray(R"({"lastName":"Berg"})") << "Berg";
    QTest::newRow("nickname") << QByteArray(R"({"firstName":"","nickname":"ab"})") << "ab";
    QTest::newRow("empty nickname") << QByteArray(R"({"nickname":""})") << "";
    QTest::newRow("null nickname") << QByteArray(R"({"nickname":null})") << "";
    QTest::newRow("e-mail") << QByteArray(R"({"id":4})") << "anna@example.org";
    QTest::newRow("blank names, e-mail") << QByteArray(R"({"firstName":" ","lastName":" "})")
                                         << "anna@example.org";
}

void TestApiSession::displayName()
{
    QFETCH(QByteArray, person);
    QFETCH(QString, name);

    settings->setEmail(QStringLiteral("anna@example.org"));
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
    api->updatePerson({{"firstName", "Anna"},
                       {"address", QVariantMap{{"city", "Kiel"}}},
                       {"tags", QVariantList{"a", "b"}},
                       {"age", 41},
                       {"public", false},
                       {"nickname", QVariant()}});
    api->updatePerson({{"address", QVariantMap{{"city", "Kiel"}}}});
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
    api->updatePerson({{"firstName", "Anna"}});
    api->setVisibleForFriends(false);
    QVERIFY(http->requests.isEmpty());
    QCOMPARE(errors.count(), 0);
}

VANTEL_TEST_CORE_MAIN(TestApiSession)
#include "tst_apisession.moc"
