/*
 * Drives Api's request frame through a RecordingHttp transport and checks what each outcome leaves
 * behind: the sent request, the pending table, busy and lastError state, the emitted signals and
 * the lines of the request log. Each test sends through ApiTestAccess, which reaches Api's
 * internals. It then completes the request by tag, with http->answer for an HTTP status and body
 * or http->fail for a transport error. init builds a fresh Settings, transport and Api and removes
 * any log left by an earlier test, so every test starts signed out with tags from 1 and no log.
 * Log checks read the file back through logLines, which strips the time stamp from each line.
 */
#include "api.h"
#include "apitestaccess.h"
#include "deployment.h"
#include "filemode.h"
#include "json.h"
#include "recordinghttp.h"
#include "ridestore.h"
#include "settings.h"
#include "testmain.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

// The request frame of Api with a recording transport: the send path, the
// reply frame's steps, refusals and the request log.
class TestApiFrame : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tagsCountUp();
    void bodies_data();
    void bodies();
    void cookieHeaderOnlyWithToken();
    void busyFollowsRequestsInFlight();
    void missingHelperCompletesInsideSend();
    void transportFailure();
    void unauthorizedEndsSession();
    void unauthorizedRideSave();
    void failedTrackUpload_data();
    void failedTrackUpload();
    void serverErrorWithJsonIsRefusal();
    void refusalText_data();
    void refusalText();
    void notJson_data();
    void notJson();
    void brokenTokenAnswerIsNotPrinted();
    void echoedTokenIsMasked();
    void answerBound_data();
    void answerBound();
    void placeAcknowledgement();
    void bikesFlagEndsWithEveryBikesRequest_data();
    void bikesFlagEndsWithEveryBikesRequest();
    void refusedBikesEmptiesQueue();
    void searchEnds_data();
    void searchEnds();
    void unknownTagIsLogin();
    void lastErrorSignalsOnlyChanges();
    void logWritesNoSecrets();
    void logEscapesServiceText_data();
    void logEscapesServiceText();
    void logRotation_data();
    void logRotation();
    void logIsOwnerOnly_data();
    void logIsOwnerOnly();

private:
    QString logPath() const;
    QStringList logLines() const; // without the time stamps

    // Created in init and deleted in cleanup, after the Api that was given it.
    Settings *settings = nullptr;
    // Handed to the Api in init; cleanup does not delete it. Tests answer or fail its recorded
    // requests by tag.
    RecordingHttp *http = nullptr;
    Api *api = nullptr;
};

void TestApiFrame::init()
{
    // The data directory may not exist yet; the log tests write files there directly.
    QDir().mkpath(QFileInfo(logPath()).path());
    // Each test starts without a log or its rotated '.alt' file, so log assertions see only the
    // lines this test causes.
    QFile::remove(logPath());
    QFile::remove(logPath() + QStringLiteral(".alt"));
    settings = new Settings;
    // Settings may still hold a token from an earlier run; clearing it makes every test start
    // signed out, with no Cookie header.
    settings->setToken(QString());
    http = new RecordingHttp;
    // The third argument, a ride store, is null here; failedTrackUpload builds its own Api with a
    // RideStore.
    api = new Api(http, settings, nullptr);
}

void TestApiFrame::cleanup()
{
    // The Api goes before the Settings it was given.
    delete api;
    delete settings;
}

QString TestApiFrame::logPath() const
{
    // The log lives in the application data directory, the same place init prepares and clears.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/verlauf.log");
}

QStringList TestApiFrame::logLines() const
{
    QFile file(logPath());
    // An empty list comes back when the file cannot be opened, for example when nothing has been
    // logged yet.
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QStringList out;
    // Every log line must begin with a 'yyyy-MM-dd HH:mm:ss ' stamp; only the text after it is
    // kept.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$"));
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = stamp.match(line);
        // A line without the stamp is kept with a 'BAD STAMP: ' prefix, so it fails any comparison
        // visibly instead of being dropped.
        out << (match.hasMatch() ? match.captured(1) : QStringLiteral("BAD STAMP: ") + line);
    }
    return out;
}

void TestApiFrame::tagsCountUp()
{
    // Tags start at 1 and each send takes the next one; the pending table maps a tag to its
    // request kind until the answer arrives.
    ApiTestAccess::sendJson(*api, RequestKind::Friends, QStringLiteral("GET"), QStringLiteral("/friends"), {});
    ApiTestAccess::sendJson(*api, RequestKind::News, QStringLiteral("GET"), QStringLiteral("/newsevents"), {});
    QCOMPARE(http->requests.size(), 2);
    QCOMPARE(http->requests.at(0).tag, 1);
    QCOMPARE(http->requests.at(1).tag, 2);
    QCOMPARE(ApiTestAccess::pending(*api).value(1).kind, RequestKind::Friends);
    QCOMPARE(ApiTestAccess::pending(*api).value(2).kind, RequestKind::News);
    // Answering tag 1 removes it from the pending table, while tag 2 stays.
    http->answer(1, 200, R"({"success":true})");
    QVERIFY(!ApiTestAccess::pending(*api).contains(1));
    ApiTestAccess::sendJson(*api, RequestKind::News, QStringLiteral("GET"), QStringLiteral("/sponsors"), {});
    QCOMPARE(http->requests.at(2).tag, 3); // never reused
}

void TestApiFrame::bodies_data()
{
    QTest::addColumn<bool>("asList");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("body");

    // An empty map must produce a null body rather than an empty one, while an empty list still
    // sends '[]'. bodies checks isNull as well as the content to keep these apart.
    QTest::newRow("empty map: no body") << false << QVariant(QVariantMap()) << QByteArray();
    QTest::newRow("map") << false << QVariant(QVariantMap{{"id", 7}, {"name", "Rad"}})
                         << QByteArray(R"({"id":7,"name":"Rad"})");
    QTest::newRow("empty list: []") << true << QVariant(QVariantList()) << QByteArray("[]");
    QTest::newRow("list") << true << QVariant(QVariantList{QVariantMap{{"a", 1}}}) << QByteArray(R"([{"a":1}])");
}

void TestApiFrame::bodies()
{
    QFETCH(bool, asList);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, body);
    // Only the list form takes a context, here 'r1', which the pending entry must keep; the map
    // form leaves it empty.
    if (asList) {
        ApiTestAccess::sendJsonList(*api, RequestKind::TrackSave, QStringLiteral("PUT"),
                                    QStringLiteral("/ride/track/save"), value.toList(), QStringLiteral("r1"));
    } else {
        ApiTestAccess::sendJson(*api, RequestKind::BikeSave, QStringLiteral("POST"), QStringLiteral("/bike/save"),
                                value.toMap());
    }
    QCOMPARE(http->requests.size(), 1);
    const RecordingHttp::Request &sent = http->requests.first();
    QCOMPARE(sent.body, body);
    QCOMPARE(sent.body.isNull(), body.isNull());
    // The URL is the service host under https with the '/api/v2' prefix, followed by the path
    // exactly as sent.
    QCOMPARE(sent.url, QStringLiteral("https://") + QLatin1String(Deployment::serviceHost)
                           + QStringLiteral("/api/v2") + sent.path);
    const PendingRequest entry = ApiTestAccess::pending(*api).value(1);
    QCOMPARE(entry.context, asList ? QStringLiteral("r1") : QString());
    // No challenge is involved in these requests, so its id stays 0.
    QCOMPARE(entry.challengeId, qint64(0));
}

void TestApiFrame::cookieHeaderOnlyWithToken()
{
    // The first request goes out before any token exists and carries no headers. After storeToken
    // the next one carries exactly one header pair, name then value, with the token as the
    // fw_login cookie.
    ApiTestAccess::sendJson(*api, RequestKind::Person, QStringLiteral("GET"), QStringLiteral("/person"), {});
    ApiTestAccess::storeToken(*api, QStringLiteral("tok123"));
    ApiTestAccess::sendJson(*api, RequestKind::Person, QStringLiteral("GET"), QStringLiteral("/person"), {});
    QCOMPARE(http->requests.at(0).headers, QStringList());
    QCOMPARE(http->requests.at(1).headers, (QStringList{QStringLiteral("Cookie"), QStringLiteral("fw_login=tok123")}));
}

void TestApiFrame::busyFollowsRequestsInFlight()
{
    // busyChanged is expected on each change in the count of requests in flight, not only when
    // busy flips. Two sends and two completions give 4 emissions, although busy stays true through
    // the first three.
    QSignalSpy busyChanged(api, &Api::busyChanged);
    ApiTestAccess::sendJson(*api, RequestKind::Friends, QStringLiteral("GET"), QStringLiteral("/friends"), {});
    QVERIFY(api->property("busy").toBool());
    ApiTestAccess::sendJson(*api, RequestKind::ShareUrl, QStringLiteral("GET"), QStringLiteral("/friends/getshareurl"), {});
    QVERIFY(api->busy());
    http->answer(2, 200, R"({"success":true})");
    QVERIFY(api->busy());
    http->fail(1, QStringLiteral("gone"));
    QVERIFY(!api->busy());
    QCOMPARE(busyChanged.count(), 4);
    http->answer(5, 200, "{}"); // a tag never sent: the count stays at 0
    QCOMPARE(ApiTestAccess::busyCount(*api), 0);
    // The stray answer still emits busyChanged a fifth time, although the count does not move.
    QCOMPARE(busyChanged.count(), 5);
}

void TestApiFrame::missingHelperCompletesInsideSend()
{
    // The app's own transport, with a helper that is not there.
    QTemporaryDir dir;
    // The helper path lies in a fresh, empty temporary directory, so nothing exists there.
    const QString helper = dir.filePath(QStringLiteral("vantel-fetch"));
    qputenv("VANTEL_FETCH", QFile::encodeName(helper));
    Api real(settings, nullptr);
    // The variable is unset straight after construction, so the test relies on Api reading it in
    // its constructor, not at send time.
    qunsetenv("VANTEL_FETCH");
    QSignalSpy busyChanged(&real, &Api::busyChanged);
    QSignalSpy lastErrorChanged(&real, &Api::lastErrorChanged);
    // With the helper missing, the request ends before sendJson returns. Busy goes up and back
    // down (2 emissions), lastError is set once, and no pending entry is left behind.
    ApiTestAccess::sendJson(real, RequestKind::Friends, QStringLiteral("GET"), QStringLiteral("/friends"), {});
    QCOMPARE(real.property("lastError").toString(), QStringLiteral("The helper %1 is missing").arg(helper));
    QVERIFY(!real.busy());
    QCOMPARE(busyChanged.count(), 2);
    QCOMPARE(lastErrorChanged.count(), 1);
    QVERIFY(ApiTestAccess::pending(real).isEmpty());
}

void TestApiFrame::transportFailure()
{
    QSignalSpy rideUploaded(api, &Api::rideUploaded);
    // The context passed with a ride save comes back as the first argument of rideUploaded, next
    // to the success flag and the error text.
    ApiTestAccess::sendJson(*api, RequestKind::RideSave, QStringLiteral("POST"), QStringLiteral("/ride/save"),
                            {{"bikeId", 1}}, QStringLiteral("2024-05-01T080000"));
    http->fail(1, QStringLiteral("Could not connect"));
    QCOMPARE(api->readLastError(), QStringLiteral("Could not connect"));
    QCOMPARE(rideUploaded.count(), 1);
    QCOMPARE(rideUploaded.at(0), (QList<QVariant>{"2024-05-01T080000", false, "Could not connect"}));
    QCOMPARE(logLines(), QStringList{QStringLiteral("-> POST /ride/save")}); // no answer line
}

void TestApiFrame::unauthorizedEndsSession()
{
    ApiTestAccess::storeToken(*api, QStringLiteral("tok"));
    QCOMPARE(settings->token(), QStringLiteral("tok"));
    QSignalSpy loggedInChanged(api, &Api::loggedInChanged);
    ApiTestAccess::sendJson(*api, RequestKind::Goals, QStringLiteral("GET"), QStringLiteral("/goals"), {});
    http->answer(1, 401, R"({"success":true,"data":{}})"); // the body is not read
    // A 401 ends the session whatever the body says: loggedIn turns false, the token in Settings
    // is emptied, and loggedInChanged fires once.
    QVERIFY(!api->loggedIn());
    QCOMPARE(settings->token(), QString());
    QCOMPARE(loggedInChanged.count(), 1);
    QCOMPARE(api->readLastError(), QStringLiteral("Please sign in again"));
    // The log shows the request, then the status with the kind's name, but no verdict line, since
    // the body is never judged.
    QCOMPARE(logLines(), (QStringList{QStringLiteral("-> GET /goals"), QStringLiteral("<- 401 Goals")}));
}

void TestApiFrame::unauthorizedRideSave()
{
    ApiTestAccess::storeToken(*api, QStringLiteral("tok"));
    QSignalSpy rideUploaded(api, &Api::rideUploaded);
    QSignalSpy trackUploaded(api, &Api::trackUploaded);
    // A queued ride 'next' shows whether the frame moves on to the next upload after the failure.
    ApiTestAccess::uploadQueue(*api) = QStringList{QStringLiteral("next")};
    ApiTestAccess::sendJson(*api, RequestKind::RideSave, QStringLiteral("POST"), QStringLiteral("/ride/save"),
                            {{"bikeId", 1}}, QStringLiteral("r1"));
    http->answer(1, 401, QByteArray());
    QVERIFY(!api->loggedIn());
    // The ride save reports failure with the sign-in text; the queue stays as it was and no second
    // request is sent.
    QCOMPARE(rideUploaded.count(), 1);
    QCOMPARE(rideUploaded.at(0), (QList<QVariant>{"r1", false, "Please sign in again"}));
    QCOMPARE(trackUploaded.count(), 0);
    QCOMPARE(ApiTestAccess::uploadQueue(*api), QStringList{QStringLiteral("next")}); // no next ride
    QCOMPARE(http->requests.size(), 1);
}

void TestApiFrame::failedTrackUpload_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("text");

    QTest::newRow("401") << 401 << QByteArray() << QString() << QStringLiteral("Please sign in again");
    // Status 0 marks a row completed with http->fail instead of an answer, carrying the error
    // text.
    QTest::newRow("transport") << 0 << QByteArray() << QStringLiteral("No answer from the server")
                               << QStringLiteral("No answer from the server");
    QTest::newRow("refused") << 200 << QByteArray(R"({"success":false,"message":"Zu kurz"})") << QString()
                             << QStringLiteral("Zu kurz");
    QTest::newRow("not JSON") << 502 << QByteArray("<html>") << QString()
                              << QStringLiteral("The server answered something unexpected (502)");
}

void TestApiFrame::failedTrackUpload()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(QString, text);

    RideStore store;
    // This Api gets its own RecordingHttp and a RideStore, so the track state of a stored ride can
    // be followed. The transport is fetched back through ApiTestAccess so the test can answer it.
    Api withStore(new RecordingHttp, settings, &store);
    auto *transport = static_cast<RecordingHttp *>(ApiTestAccess::transport(withStore));
    const QString id = store.addManual(QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC), 12.5,
                                       QStringLiteral("Ride"), QString(), QString());
    QVERIFY(!id.isEmpty());
    // A new manual ride starts with trackState 0; every failure row must leave it at 2.
    QCOMPARE(store.ride(id).value(QStringLiteral("trackState")).toInt(), 0);

    QSignalSpy trackUploaded(&withStore, &Api::trackUploaded);
    QSignalSpy rideUploaded(&withStore, &Api::rideUploaded);
    ApiTestAccess::sendJsonList(withStore, RequestKind::TrackSave, QStringLiteral("PUT"),
                                QStringLiteral("/ride/track/save"), {}, id);
    // Only the 502 row has a body that is not JSON, so only that row logs the warning that must be
    // expected.
    if (status == 502)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vantel: answer was not JSON 502 ")));
    if (error.isEmpty())
        transport->answer(1, status, body);
    else
        transport->fail(1, error);

    QCOMPARE(store.ride(id).value(QStringLiteral("trackState")).toInt(), 2);
    QCOMPARE(trackUploaded.count(), 1);
    QCOMPARE(trackUploaded.at(0), (QList<QVariant>{id, false, text}));
    // A failed track upload is reported through trackUploaded alone, with the ride id, false and
    // the same text that becomes lastError.
    QCOMPARE(rideUploaded.count(), 0);
    QCOMPARE(withStore.readLastError(), text);
}

void TestApiFrame::serverErrorWithJsonIsRefusal()
{
    QSignalSpy rideUploaded(api, &Api::rideUploaded);
    ApiTestAccess::sendJson(*api, RequestKind::RideSave, QStringLiteral("POST"), QStringLiteral("/ride/save"),
                            {{"bikeId", 1}}, QStringLiteral("r9"));
    // A 500 whose body is JSON is judged like any refusal. The message becomes the error, and the
    // log's verdict line gives the error code after the '|'.
    http->answer(1, 500, R"({"success":false,"message":"Interner Fehler","error":"server_error"})");
    QCOMPARE(api->readLastError(), QStringLiteral("Interner Fehler"));
    QCOMPARE(rideUploaded.count(), 1);
    QCOMPARE(rideUploaded.at(0), (QList<QVariant>{"r9", false, "Interner Fehler"}));
    QCOMPARE(logLines(), (QStringList{QStringLiteral("-> POST /ride/save"), QStringLiteral("<- 500 RideSave"),
                                      QStringLiteral("   abgelehnt RideSave | server_error")}));
}

void TestApiFrame::refusalText_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("verdict");

    // When the error field is a map, its keys come sorted (alpha before zeta), each on its own
    // line as 'key: value', after the message. List values are joined by spaces.
    QTest::newRow("message and error map")
        << QByteArray(R"({"success":false,"message":"Ungültig","error":{"zeta":["zu kurz","zu alt"],"alpha":"fehlt"}})")
        << QString::fromUtf8("Ungültig\nalpha: fehlt\nzeta: zu kurz zu alt") << QStringLiteral("   abgelehnt Goals | ");
    // Without a message, the text still begins with the line break before the first key.
    QTest::newRow("error map alone")
        << QByteArray(R"({"success":false,"error":{"name":"leer"}})")
        << QStringLiteral("\nname: leer") << QStringLiteral("   abgelehnt Goals | ");
    // An empty map, or neither message nor map, falls back to the general refusal text; the
    // verdict then has nothing after '| '.
    QTest::newRow("empty error map") << QByteArray(R"({"success":false,"error":{}})")
                                     << QStringLiteral("The server refused the request")
                                     << QStringLiteral("   abgelehnt Goals | ");
    QTest::newRow("neither") << QByteArray(R"({"success":false})") << QStringLiteral("The server refused the request")
                             << QStringLiteral("   abgelehnt Goals | ");
    // A body without 'success' counts as refused too; only a string error is written after the
    // '|'.
    QTest::newRow("success absent, error code") << QByteArray(R"({"data":{},"error":"invalid_goal"})")
                                                << QStringLiteral("The server refused the request")
                                                << QStringLiteral("   abgelehnt Goals | invalid_goal");
    // A message that is not a string is ignored.
    QTest::newRow("message as list") << QByteArray(R"({"success":false,"message":["a"]})")
                                     << QStringLiteral("The server refused the request")
                                     << QStringLiteral("   abgelehnt Goals | ");
    // An error code cannot forge further log lines.
    QTest::newRow("error code with line breaks")
        << QByteArray(R"({"success":false,"error":"bad\n2024-01-01 00:00:00 -> GET /x\r\nmore"})")
        << QStringLiteral("The server refused the request")
        << QStringLiteral("   abgelehnt Goals | bad\\x0a2024-01-01 00:00:00 -> GET /x\\x0d\\x0amore");
}

void TestApiFrame::refusalText()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QString, verdict);
    ApiTestAccess::sendJson(*api, RequestKind::GoalAction, QStringLiteral("POST"), QStringLiteral("/goal/save"),
                            {{"name", "x"}});
    // Status 200 is used here, so everything checked comes from the body alone.
    http->answer(1, 200, body);
    QCOMPARE(api->readLastError(), text);
    // The data rows name the kind Goals; the line is compared after swapping in GoalAction, the
    // kind actually sent. Index 2 is the verdict, after the request and answer lines.
    QCOMPARE(logLines().value(2), QString(verdict).replace(QLatin1String("Goals"), QLatin1String("GoalAction")));
    QCOMPARE(logLines().size(), 3);
}

void TestApiFrame::notJson_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("empty") << int(RequestKind::Person) << 200 << QByteArray();
    QTest::newRow("array") << int(RequestKind::Timeline) << 200 << QByteArray("[1,2]");
    QTest::newRow("text") << int(RequestKind::News) << 200 << QByteArray("\"ok\"");
    QTest::newRow("html error page") << int(RequestKind::Friends) << 503 << QByteArray("<html>busy</html>");
    // PoiFound with 201 and an empty body is still not JSON. This differs in both status and body
    // from the whitespace-only 200 that placeAcknowledgement accepts.
    QTest::newRow("empty PoiFound with 201") << int(RequestKind::PoiFound) << 201 << QByteArray();
    // 300 bytes, of which only the first 200 may appear in the warning.
    QTest::newRow("long") << int(RequestKind::Friends) << 200 << QByteArray(300, 'x');
}

void TestApiFrame::notJson()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QString parseError;
    // The parse error text is taken from Json::parse itself, so the expected warning matches
    // whatever wording it uses.
    Json::parse(body, &parseError);
    // The expected warning gives the status, the parse error and at most the first 200 bytes of
    // the body, with each double quote backslash-escaped.
    const QString expectedWarning = QStringLiteral("vantel: answer was not JSON %1 \"%2\" \"%3\"")
                                        .arg(status)
                                        .arg(parseError, QString::fromLatin1(body.left(200)).replace(QLatin1String("\""), QLatin1String("\\\"")));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(expectedWarning));
    QSignalSpy poisChanged(api, &Api::poisChanged);
    ApiTestAccess::sendJson(*api, RequestKind(kind), QStringLiteral("GET"), QStringLiteral("/x"), {});
    http->answer(1, status, body);
    QCOMPARE(api->readLastError(), QStringLiteral("The server answered something unexpected (%1)").arg(status));
    QCOMPARE(logLines().size(), 2); // request and answer, no verdict
    // Even the PoiFound rows must not report a change of places.
    QCOMPARE(poisChanged.count(), 0);
}

void TestApiFrame::brokenTokenAnswerIsNotPrinted()
{
    // The body is cut inside the token string, so it fails to parse. For these four kinds the
    // warning must quote nothing of it, not even the first bytes.
    const QByteArray cut = R"({"success":true,"data":{"api_token":"s3cret-token)";
    for (RequestKind kind :
         {RequestKind::Login, RequestKind::Dashboard, RequestKind::Person, RequestKind::PersonUpdate}) {
        QString parseError;
        Json::parse(cut, &parseError);
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("vantel: answer was not JSON 200 \"%1\" \"\"").arg(parseError)));
        ApiTestAccess::sendJson(*api, kind, QStringLiteral("POST"), QStringLiteral("/login"), {{"user", "u"}});
        // Each loop pass sends a new request, so the answer goes to the last recorded tag rather
        // than to 1.
        http->answer(http->requests.last().tag, 200, cut);
        QCOMPARE(api->readLastError(), QStringLiteral("The server answered something unexpected (200)"));
    }
}

// An error page that shows the request, cookie and all, keeps the token out
// of the warning; the rest of it is still quoted.
void TestApiFrame::echoedTokenIsMasked()
{
    const QByteArray token = "T0KEN-4711";
    // Storing the token gives the frame the text to mask in the quoted body.
    ApiTestAccess::storeToken(*api, QString::fromLatin1(token));
    const QByteArray page = "<html>Cookie: fw_login=" + token + "; fw_login=" + token + QByteArray(300, '.')
                            + token + "</html>";
    QString parseError;
    Json::parse(page, &parseError);
    // Masking happens before the 200-byte cut. The masked head is 23 + 3 + 11 + 3 = 40 bytes, so
    // the quote holds 160 of the dots, and the third token, beyond them, never shows.
    const QByteArray quoted = ("<html>Cookie: fw_login=***; fw_login=***" + QByteArray(300, '.')).left(200);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("vantel: answer was not JSON 500 \"%1\" \"%2\"")
                                                      .arg(parseError, QString::fromLatin1(quoted))));
    ApiTestAccess::sendJson(*api, RequestKind::Friends, QStringLiteral("GET"), QStringLiteral("/friends"), {});
    http->answer(1, 500, page);
    QCOMPARE(api->readLastError(), QStringLiteral("The server answered something unexpected (500)"));
}

void TestApiFrame::answerBound_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("read");

    // The bound itself is accepted; one byte more is refused.
    QTest::newRow("at the bound") << kMaxAnswerBytes << true;
    QTest::newRow("one byte above") << kMaxAnswerBytes + 1 << false;
}

// A larger answer is refused before parsing, as one that is not JSON.
void TestApiFrame::answerBound()
{
    QFETCH(int, size);
    QFETCH(bool, read);
    // The body is a valid reply holding a list of empty objects, padded with spaces to exactly
    // size bytes.
    QByteArray body = R"({"success":true,"data":[)";
    // Example for a size of 32: after the 24-byte head two '{},' fit, the chop and ']}' make 31
    // bytes, and one space pads to 32.
    while (body.size() + 3 <= size)
        body += "{},";
    body.chop(1);
    body += "]}";
    body += QByteArray(size - body.size(), ' ');
    QCOMPARE(body.size(), size);

    if (!read) {
        const QString quoted = QString::fromLatin1(body.left(200)).replace(QLatin1String("\""), QLatin1String("\\\""));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("vantel: answer was not JSON 200 \"larger than %1 bytes\" \"%2\"")
                                            .arg(kMaxAnswerBytes)
                                            .arg(quoted)));
    }
    ApiTestAccess::sendJson(*api, RequestKind::News, QStringLiteral("GET"), QStringLiteral("/newsevents"), {});
    http->answer(1, 200, body);
    QCOMPARE(api->readLastError(),
             read ? QString() : QStringLiteral("The server answered something unexpected (200)"));
    // The expected count is the number of objects written: (32 - 28) / 3 + 1 gives 2 for that
    // example. A refused answer leaves no news.
    QCOMPARE(api->readNews().size(), read ? (size - 28) / 3 + 1 : 0);
}

void TestApiFrame::placeAcknowledgement()
{
    // An earlier error shows that the acknowledgement clears lastError.
    ApiTestAccess::setLastError(*api, QStringLiteral("earlier"));
    QSignalSpy poisChanged(api, &Api::poisChanged);
    ApiTestAccess::sendJson(*api, RequestKind::PoiFound, QStringLiteral("PUT"), QStringLiteral("/pois/markasfound"),
                            {{"poiIds", QVariantList{12}}});
    // A whitespace-only body with status 200 counts as the PoiFound acknowledgement. There is no
    // error, a message that confirmation is still due, and one poisChanged.
    http->answer(1, 200, " \r\n ");
    QCOMPARE(api->readLastError(), QString());
    QCOMPARE(api->readPoiMessage(), QString::fromUtf8("Gemeldet – Bestätigung steht aus"));
    QCOMPARE(poisChanged.count(), 1);
    // No verdict line follows, unlike answers whose body is judged.
    QCOMPARE(logLines(), (QStringList{QStringLiteral("-> PUT /pois/markasfound"), QStringLiteral("<- 200 PoiFound")}));
}

void TestApiFrame::bikesFlagEndsWithEveryBikesRequest_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("queueKept");

    // Every outcome ends the bikes request flag, but only a refusal empties the upload queue. On
    // transport failure, a 401 or a body that is not JSON, the queue stays as it was.
    QTest::newRow("transport failure") << 0 << QByteArray() << true;
    QTest::newRow("401") << 401 << QByteArray() << true;
    QTest::newRow("not JSON") << 200 << QByteArray("nope") << true;
    QTest::newRow("refused") << 200 << QByteArray(R"({"success":false})") << false;
}

void TestApiFrame::bikesFlagEndsWithEveryBikesRequest()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, queueKept);
    ApiTestAccess::bikesRequested(*api) = true;
    ApiTestAccess::uploadQueue(*api) = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), QStringLiteral("/bikes"), {});
    // Only the 'nope' row is not JSON, so only that row warns.
    if (body == "nope")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vantel: answer was not JSON")));
    if (status == 0)
        http->fail(1, QStringLiteral("down"));
    else
        http->answer(1, status, body);
    QVERIFY(!ApiTestAccess::bikesRequested(*api));
    QCOMPARE(ApiTestAccess::uploadQueue(*api).size(), queueKept ? 2 : 0);
}

void TestApiFrame::refusedBikesEmptiesQueue()
{
    QSignalSpy rideUploaded(api, &Api::rideUploaded);
    QSignalSpy bikesChanged(api, &Api::bikesChanged);
    ApiTestAccess::uploadQueue(*api) = QStringList{QStringLiteral("a")};
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), QStringLiteral("/bikes"), {});
    // The refusal empties the queue without reporting the queued rides through rideUploaded and
    // without touching the bikes.
    http->answer(1, 200, R"({"success":false,"message":"Nein"})");
    QVERIFY(ApiTestAccess::uploadQueue(*api).isEmpty());
    QCOMPARE(api->readLastError(), QStringLiteral("Nein"));
    QCOMPARE(rideUploaded.count(), 0);
    QCOMPARE(bikesChanged.count(), 0);
}

void TestApiFrame::searchEnds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // Each failure kind runs for both searches, to show that a failure ends only the search that
    // was sent.
    for (RequestKind kind : {RequestKind::Search, RequestKind::OrganisationSearch}) {
        const QByteArray name = requestKindName(kind).toLatin1();
        QTest::newRow(name + " refused") << int(kind) << 200 << QByteArray(R"({"success":false})");
        QTest::newRow(name + " transport failure") << int(kind) << 0 << QByteArray();
        QTest::newRow(name + " 401") << int(kind) << 401 << QByteArray();
        QTest::newRow(name + " not JSON") << int(kind) << 502 << QByteArray("<html>");
    }
}

void TestApiFrame::searchEnds()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const bool people = RequestKind(kind) == RequestKind::Search;
    // Both searches are set running with one found entry each before the request.
    ApiTestAccess::searching(*api) = true;
    ApiTestAccess::foundPeople(*api) = QVariantList{QVariantMap{{"id", 1}}};
    ApiTestAccess::searchingOrganisations(*api) = true;
    ApiTestAccess::foundOrganisations(*api) = QVariantList{QVariantMap{{"id", 2}}};
    QSignalSpy searchChanged(api, &Api::searchChanged);
    QSignalSpy organisationSearchChanged(api, &Api::organisationSearchChanged);

    ApiTestAccess::sendJson(*api, RequestKind(kind), QStringLiteral("GET"), QStringLiteral("/search?query=abc"), {});
    if (status == 502)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vantel: answer was not JSON")));
    if (status == 0)
        http->fail(1, QStringLiteral("down"));
    else
        http->answer(1, status, body);

    QVERIFY(!api->readLastError().isEmpty());
    // The search that was sent stops and loses its results, with one change signal. The other
    // keeps running with its entry and emits nothing.
    QCOMPARE(api->readSearching(), !people);
    QCOMPARE(api->readFoundPeople().isEmpty(), people);
    QCOMPARE(searchChanged.count(), people ? 1 : 0);
    QCOMPARE(api->readSearchingOrganisations(), people);
    QCOMPARE(api->readFoundOrganisations().isEmpty(), !people);
    QCOMPARE(organisationSearchChanged.count(), people ? 0 : 1);
}

void TestApiFrame::unknownTagIsLogin()
{
    // The pending table yields a default entry for a tag it lacks. That entry's kind is Login,
    // with no context and challenge 0.
    QCOMPARE(ApiTestAccess::pending(*api).value(42).kind, RequestKind::Login);
    QCOMPARE(ApiTestAccess::pending(*api).value(42).context, QString());
    QCOMPARE(ApiTestAccess::pending(*api).value(42).challengeId, qint64(0));
    // An answer to such a tag is therefore handled as a login: the log has its answer and verdict
    // under Login, with no request line before them.
    http->answer(42, 200, R"({"success":false,"message":"x"})");
    QCOMPARE(logLines(), (QStringList{QStringLiteral("<- 200 Login"), QStringLiteral("   abgelehnt Login | ")}));
}

void TestApiFrame::lastErrorSignalsOnlyChanges()
{
    QSignalSpy lastErrorChanged(api, &Api::lastErrorChanged);
    // Three identical requests are completed one by one, so the signal can be counted after each
    // step.
    ApiTestAccess::sendJson(*api, RequestKind::Friends, QStringLiteral("GET"), QStringLiteral("/friends"), {});
    ApiTestAccess::sendJson(*api, RequestKind::Friends, QStringLiteral("GET"), QStringLiteral("/friends"), {});
    ApiTestAccess::sendJson(*api, RequestKind::Friends, QStringLiteral("GET"), QStringLiteral("/friends"), {});
    http->fail(1, QStringLiteral("down"));
    http->fail(2, QStringLiteral("down"));
    // Both failures set the same text 'down', so lastErrorChanged fires only for the first.
    QCOMPARE(lastErrorChanged.count(), 1);
    http->answer(3, 200, R"({"success":true,"data":{}})"); // accepted: cleared
    QCOMPARE(api->readLastError(), QString());
    QCOMPARE(lastErrorChanged.count(), 2);
}

void TestApiFrame::logWritesNoSecrets()
{
    ApiTestAccess::storeToken(*api, QStringLiteral("TOKEN-XYZ"));
    // The query is UTF-8 percent-encoded and must not reach the log; only the path up to '?' is
    // written.
    ApiTestAccess::sendJson(*api, RequestKind::Search, QStringLiteral("GET"),
                            QStringLiteral("/friends/search?query=Gr%C3%BC%C3%9Fe"), {});
    ApiTestAccess::sendJson(*api, RequestKind::Login, QStringLiteral("POST"), QStringLiteral("/login"),
                            {{"password", "PASSWORD-ABC"}});
    // The login is answered before the search, so its lines and the requests it sets off come
    // first in the log.
    http->answer(2, 200, R"({"success":true,"data":{"api_token":"TOKEN-XYZ"}})");
    http->answer(1, 200, R"({"success":false,"error":"too_short"})");

    QCOMPARE(logLines(), (QStringList{QStringLiteral("-> GET /friends/search"), QStringLiteral("-> POST /login"),
                                      QStringLiteral("<- 200 Login"), QStringLiteral("   ok Login"),
                                      // the sign-in refreshes the dashboard and the bikes
                                      QStringLiteral("-> GET /dashboard"), QStringLiteral("-> GET /bikes"),
                                      QStringLiteral("<- 200 Search"), QStringLiteral("   abgelehnt Search | too_short")}));
    QFile file(logPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    QVERIFY(!all.contains("TOKEN-XYZ"));
    QVERIFY(!all.contains("PASSWORD-ABC"));
    QVERIFY(!all.contains("query"));
    // The log must also hold no login salt from Deployment.
    QVERIFY(!all.contains(Deployment::loginSalt));
    // The time stamp is local time.
    const QDateTime stamped = QDateTime::fromString(QString::fromUtf8(all.left(19)), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(qAbs(stamped.secsTo(QDateTime::currentDateTime())) < 60);
}

void TestApiFrame::logEscapesServiceText_data()
{
    QTest::addColumn<QString>("code");    // the error code of a refusal
    QTest::addColumn<QString>("written"); // as the verdict line shows it

    QTest::newRow("terminal sequences") << QStringLiteral("\x1b[2J\x1b[1Ax") << QStringLiteral("\\x1b[2J\\x1b[1Ax");
    QTest::newRow("NUL, tab, VT, FF, DEL")
        << QString::fromUtf8("a\0b\tc\vd\fe\x7f", 10) << QStringLiteral("a\\x00b\\x09c\\x0bd\\x0ce\\x7f");
    QTest::newRow("C1 controls") << QString::fromUtf8("\xc2\x85x\xc2\x9b" "2J") << QStringLiteral("\\x85x\\x9b2J");
    QTest::newRow("line and paragraph separators")
        << QString::fromUtf8("a\u2028b\u2029c") << QStringLiteral("a\\u2028b\\u2029c");
    QTest::newRow("other letters stay") << QString::fromUtf8("Grüße – ok ✓ 😀")
                                        << QString::fromUtf8("Grüße – ok ✓ 😀");
    // The cut keeps at most 200 characters of written text and then adds the ellipsis U+2026;
    // exactly 200 gets no ellipsis.
    QTest::newRow("long") << QString(100000, QLatin1Char('x')) << QString(200, QLatin1Char('x')) + QChar(0x2026);
    QTest::newRow("exactly 200") << QString(200, QLatin1Char('y')) << QString(200, QLatin1Char('y'));
    // 197 characters plus the 4 of \x1b would make 201, so the whole escape is dropped rather than
    // split.
    QTest::newRow("an escape is not cut")
        << QString(197, QLatin1Char('x')) + QChar(0x1b) + QStringLiteral("[2J")
        << QString(197, QLatin1Char('x')) + QChar(0x2026);
    // 199 plus the two UTF-16 units of the emoji would exceed 200, so the pair is dropped whole.
    QTest::newRow("a surrogate pair is not cut")
        << QString(199, QLatin1Char('x')) + QString::fromUtf8("😀")
        << QString(199, QLatin1Char('x')) + QChar(0x2026);
    // Every backslash is escaped, so that no text can pass for an escape.
    QTest::newRow("backslashes") << QStringLiteral("C:\\dir\\ \\\\") << QStringLiteral("C:\\x5cdir\\x5c \\x5c\\x5c");
    QTest::newRow("an escape typed next to a real one")
        << QStringLiteral("\\x1b") + QChar(0x1b) + QStringLiteral("\\u2028") + QChar(0x2028)
        << QStringLiteral("\\x5cx1b\\x1b\\x5cu2028\\u2028");
    QTest::newRow("a backslash is not cut")
        << QString(197, QLatin1Char('x')) + QStringLiteral("\\n")
        << QString(197, QLatin1Char('x')) + QChar(0x2026);
    // 49 backslashes take 4 characters each, 196, leaving room for 'abcd' before the cut.
    QTest::newRow("escapes count as written before the cut")
        << QString(49, QLatin1Char('\\')) + QStringLiteral("abcdef")
        << QStringLiteral("\\x5c").repeated(49) + QStringLiteral("abcd") + QChar(0x2026);
    // 25 × 4 + 10 × 4 + 10 × 6 is exactly 200, so nothing is cut.
    QTest::newRow("exactly 200 with escapes")
        << QString(25, QLatin1Char('\\')) + QString(10, QChar(0x1b)) + QString(10, QChar(0x2028))
        << QStringLiteral("\\x5c").repeated(25) + QStringLiteral("\\x1b").repeated(10)
               + QStringLiteral("\\u2028").repeated(10);
    // 49 escapes make 196 and 'ab' reaches 198. The backslash's \x5c would end at 202, so the cut
    // comes before it.
    QTest::newRow("a surrogate pair after escapes is not cut")
        << QString(49, QChar(0x1b)) + QStringLiteral("ab\\") + QString::fromUtf8("😀")
        << QStringLiteral("\\x1b").repeated(49) + QStringLiteral("ab") + QChar(0x2026);
    // 99 emoji take 198 units; the trailing backslash's escape would reach 202, so only the
    // ellipsis follows.
    QTest::newRow("an escape after a surrogate pair is not cut")
        << QString::fromUtf8("😀").repeated(99) + QStringLiteral("\\")
        << QString::fromUtf8("😀").repeated(99) + QChar(0x2026);
}

namespace {
// The log's escapes read back: each backslash must begin one.
QString unescapedLogText(const QString &written, bool *ok)
{
    static const QRegularExpression escape(QStringLiteral("\\\\(?:x([0-9a-f]{2})|u([0-9a-f]{4}))"));
    QString out;
    int from = 0;
    *ok = true;
    for (;;) {
        // Plain text up to the next backslash is copied as is. With no backslash left, the rest of
        // the string is copied and the result returned.
        const int backslash = written.indexOf(QLatin1Char('\\'), from);
        out += written.mid(from, backslash < 0 ? -1 : backslash - from);
        if (backslash < 0)
            return out;
        const QRegularExpressionMatch match =
            escape.match(written, backslash, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
        if (!match.hasMatch()) {
            *ok = false;
            return out;
        }
        out += QChar(match.captured(match.lastCapturedIndex()).toUShort(nullptr, 16));
        from = match.capturedEnd();
    }
}
}

// Text from the service reaches the log visibly escaped and cut: it can
// neither add lines, nor repaint the terminal that shows the log, nor
// make one line megabytes long.
void TestApiFrame::logEscapesServiceText()
{
    QFETCH(QString, code);
    QFETCH(QString, written);
    ApiTestAccess::sendJson(*api, RequestKind::GoalAction, QStringLiteral("POST"), QStringLiteral("/goal/save"),
                            {{"name", "x"}});
    // The refusal carries the row's text as its error code, which the verdict line prints after '|
    // '.
    http->answer(1, 200, Json::serialize(QVariantMap{{"success", false}, {"error", code}}));

    QCOMPARE(logLines(), (QStringList{QStringLiteral("-> POST /goal/save"), QStringLiteral("<- 200 GoalAction"),
                                      QStringLiteral("   abgelehnt GoalAction | ") + written}));
    QFile file(logPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(file.readAll());
    // Exactly three newlines, one per line, prove that the text added no line of its own.
    QCOMPARE(all.count(QLatin1Char('\n')), 3);
    for (const QChar c : all) {
        const ushort u = c.unicode();
        // Among the C0 controls, DEL, the C1 controls and the two separators, only the newline may
        // appear.
        QVERIFY2(u == '\n' || !(u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029),
                 qPrintable(QStringLiteral("control U+%1 in the log").arg(u, 4, 16, QLatin1Char('0'))));
    }

    // Read back, the line gives the service's text, or its cut beginning.
    bool ok = false;
    const QString back = unescapedLogText(logLines().value(2), &ok);
    QVERIFY2(ok, "a backslash in the log that begins no escape");
    const QString prefix = QStringLiteral("   abgelehnt GoalAction | ");
    QVERIFY(back.startsWith(prefix));
    const QString text = back.mid(prefix.size());
    // Text that fit is read back unchanged. Otherwise it must end in the ellipsis, and what comes
    // before it must be the start of the service's text.
    if (text == code)
        return;
    QVERIFY(text.endsWith(QChar(0x2026)));
    QVERIFY(code.startsWith(text.chopped(1)));
}

void TestApiFrame::logRotation_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("rotates");

    // A log of 65536 bytes is still appended to; one of 65537 is moved to '.alt' before the new
    // line is written.
    QTest::newRow("65536 is appended to") << 65536 << false;
    QTest::newRow("65537 rotates") << 65537 << true;
}

void TestApiFrame::logRotation()
{
    QFETCH(int, size);
    QFETCH(bool, rotates);
    // A marker generation of 17 bytes, 'older generation' and its newline, shows whether rotation
    // replaced the '.alt' file.
    QFile old(logPath() + QStringLiteral(".alt"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("older generation\n");
    old.close();
    QFile log(logPath());
    QVERIFY(log.open(QIODevice::WriteOnly));
    // The log is filled to exactly size bytes, ending in a newline.
    log.write(QByteArray(size - 1, 'a') + '\n');
    log.close();

    ApiTestAccess::appendHistory(*api, QStringLiteral("next line"));

    QFile alt(logPath() + QStringLiteral(".alt"));
    QVERIFY(alt.open(QIODevice::ReadOnly));
    QCOMPARE(alt.size(), rotates ? qint64(size) : qint64(17));
    QCOMPARE(logLines().last(), QStringLiteral("next line"));
    // The new line is the 20-byte stamp with its space, 9 bytes of 'next line' and a newline, 30
    // bytes in all. These come on top of the old size unless the log was rotated away.
    QCOMPARE(QFileInfo(logPath()).size(), (rotates ? 0 : size) + qint64(20 + 9 + 1));
}

void TestApiFrame::logIsOwnerOnly_data()
{
    QTest::addColumn<int>("before"); // bytes of a log left 0644, -1 for none
    QTest::addColumn<bool>("rotates");

    // The -1 row has no log before the append. The other rows leave one at mode 0644, and only the
    // 65537-byte one is large enough to be rotated.
    QTest::newRow("new log") << -1 << false;
    QTest::newRow("log left wide") << 10 << false;
    QTest::newRow("wide log moved aside") << 65537 << true;
}

// The log tells when the user rides and uploads: the user's alone, also
// under the usual umask and when an older version left it wide.
void TestApiFrame::logIsOwnerOnly()
{
    QFETCH(int, before);
    QFETCH(bool, rotates);
    // The UsualUmask object is held until the end of the test, across the append.
    const FileMode::UsualUmask umask;
    if (before >= 0) {
        QFile log(logPath());
        QVERIFY(log.open(QIODevice::WriteOnly));
        // Writes before - 1 letters and a newline, so the file is exactly before bytes.
        log.write(QByteArray(before - 1, 'a') + '\n');
        log.close();
        QVERIFY(FileMode::set(logPath(), 0644));
    }

    ApiTestAccess::appendHistory(*api, QStringLiteral("next line"));

    QCOMPARE(logLines().last(), QStringLiteral("next line"));
    // Whether the log was created, appended to or rotated, it ends at mode 0600. When rotated, the
    // moved file in '.alt' is 0600 too; otherwise there is none, since init removed it.
    QCOMPARE(FileMode::of(logPath()), 0600);
    QCOMPARE(FileMode::of(logPath() + QStringLiteral(".alt")), rotates ? 0600 : -1);
}

VANTEL_TEST_MAIN(TestApiFrame)

#include "tst_apiframe.moc"
