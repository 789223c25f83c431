/*
 * Drives Api against a RecordingHttp that records each request and lets the test answer or fail
 * it, either by tag or as the latest open request to a path. A RideStore reads the ride files the
 * test writes into the app data folder. Each test writes its rides first, then openStore builds
 * the store, the recorder and the Api, then the test signs in, triggers uploads and answers them
 * one by one. The checks cover the bodies sent for rides, tracks and bikes, the upload queue and
 * its one shared bike-list request, and how each answer changes ride files, signals, lastError and
 * the session. ApiTestAccess reaches into Api for the queue, the pending request contexts, the
 * session token and the bike-request flag.
 */
#include "api.h"
#include "apitestaccess.h"
#include "deployment.h"
#include "json.h"
#include "recordinghttp.h"
#include "ride.h"
#include "ridestore.h"
#include "settings.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <ctime>

// Bikes, the upload queue, ride and track upload and remote ride changes,
// against a real ride store in the test's own data folder. The process runs
// two hours ahead of UTC, for the local ride date.
class TestApiUploads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Each slot ending in _data fills the row table that QtTest then runs its namesake over, once
    // per row, each run framed by init and cleanup.
    void rideBody_data();
    void rideBody();
    void bikeIdFor_data();
    void bikeIdFor();
    void bikeNames();
    void uploadRideGuards();
    void waitingRidesShareOneBikeRequest();
    void queueOrder();
    void chainOfThree();
    void failedRideStopsChain_data();
    void failedRideStopsChain();
    void remoteId_data();
    void remoteId();
    void bikeList_data();
    void bikeList();
    void bikeListWithoutUsableId();
    void queueSurvivesLogout();
    void eachRideGoesUpOnce_data();
    void eachRideGoesUpOnce();
    void manualRideSendsNoTrack();
    void trackBody();
    void trackOutcome_data();
    void trackOutcome();
    void uploadTrackGuards();
    void saveBike_data();
    void saveBike();
    void deleteBike();
    void bikeChangesFetchListAgain();
    void updateRemoteRide();
    void remoteRideGuards();
    void remoteChangeRefreshes_data();
    void remoteChangeRefreshes();
    void endedSessionUpload_data();
    void endedSessionUpload();
    void endedSessionKeepsNoRideWaiting();
    void olderTokenRefused_data();
    void olderTokenRefused();
    void rideRemovedDuringUpload_data();
    void rideRemovedDuringUpload();
    void rideOnItsWayAcrossSessions_data();
    void rideOnItsWayAcrossSessions();
    void signInHandlersBelongToNewSession_data();
    void signInHandlersBelongToNewSession();
    void sameTokenKeepsSession_data();
    void sameTokenKeepsSession();
    void logoutFromOutcomeHandler_data();
    void logoutFromOutcomeHandler();
    void removedRideSkippedInQueue();

private:
    // Writes a ride file (and a track file when points are given) before
    // the store is opened.
    QString addRide(const QString &start, const QString &bike, const QList<QByteArray> &points = {},
                    int totalSeconds = 0, int movingSeconds = 0);
    // Creates the store, the recording transport and the Api in that order and hands the Api the
    // transport, settings and store; every test calls it once, after writing its ride files and
    // before any Api call.
    void openStore();
    // Puts the token "T" straight into the Api's session with no sign-in request, so no bike list
    // is asked for; later requests carry the cookie fw_login=T.
    void signIn() { ApiTestAccess::storeToken(*api, QStringLiteral("T")); }
    // Signs in through a sign-in answer with the token "TOK-" + name; the
    // bike list the sign-in asks for stays open.
    void signInAs(const QString &name);
    // Reads a ride's JSON from disk, not from the store, so checks see what was written back; a
    // missing or unreadable file gives an empty map, whose values read as false or 0.
    QVariantMap rideFile(const QString &id) const;
    // Each recorded request as "METHOD path", in send order, the form the checks compare against.
    QStringList paths() const { return http->paths(); }
    // Answers the most recent open request to that path, and fails the test when none is open, so
    // each answer also checks that the request went out.
    void answer(const QString &path, const QByteArray &body, int status = 200);
    // Opening sentence of the text a ride gets when the account lists no bike with a usable id;
    // the checks only test that the text starts with it.
    static QString noBikeStart() { return QStringLiteral("Das Konto hat kein Rad."); }

    // Rides folder under the app data location; init empties and recreates it, so each test starts
    // with only the rides it writes.
    QString ridesDir;
    // Created in init, before any store, so its token can be cleared before an Api reads it.
    Settings *settings = nullptr;
    // Created by openStore; cleanup deletes the Api before the store and resets both pointers.
    RideStore *store = nullptr;
    RecordingHttp *http = nullptr;
    Api *api = nullptr;
};

namespace {
const QString kBikes = QStringLiteral("/bikes");
const QString kRideSave = QStringLiteral("/ride/save");
const QString kTrackSave = QStringLiteral("/ride/track/save");
// Two bikes with ids 5 and 6 and neither marked main, so a ride on Stadtrad resolves to 5 and one
// on Renner to 6, as the expected ride bodies show.
const QByteArray kStadtrad = R"({"success":true,"data":[{"id":5,"name":"Stadtrad"},{"id":6,"name":"Renner"}]})";

// Builds one GPX track point; inner goes inside the element after the time, for elevation and
// extensions.
QByteArray point(const QString &lat, const QString &lon, const QString &time, const QString &inner = QString())
{
    return QStringLiteral("<trkpt lat=\"%1\" lon=\"%2\"><time>%3</time>%4</trkpt>")
        .arg(lat, lon, time, inner)
        .toUtf8();
}

// Two points ten seconds apart, the track used for most recorded rides.
const QList<QByteArray> kTwoPoints{point("52.5", "13.4", "2024-05-01T08:00:00Z"),
                                   point("52.5003", "13.4", "2024-05-01T08:00:10Z")};

// A successful ride-save answer with the given remote id and the message "Gespeichert", which the
// tests then expect as the rideUploaded text.
QByteArray savedRide(qlonglong rideId)
{
    return R"({"success":true,"message":"Gespeichert","data":{"rideId":)" + QByteArray::number(rideId) + "}}";
}
}

void TestApiUploads::initTestCase()
{
    // EET-2 is a POSIX zone two hours east of UTC; tzset makes the C library read the changed TZ
    // before Qt converts any time.
    qputenv("TZ", "EET-2"); // no daylight saving
    tzset();
    // Guards the setup: 23:30 UTC on 1 June must fall on 2 June locally, which the night row of
    // rideBody relies on.
    QCOMPARE(QDateTime(QDate(2024, 6, 1), QTime(23, 30), Qt::UTC).toLocalTime().date(), QDate(2024, 6, 2));
}

void TestApiUploads::init()
{
    ridesDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rides");
    // The path is the same for every test, so rides left by an earlier test are removed before the
    // folder is made again.
    QDir(ridesDir).removeRecursively();
    QDir().mkpath(ridesDir);
    settings = new Settings;
    // With the token cleared, the Api that openStore builds starts signed out unless the test
    // signs in.
    settings->setToken(QString());
}

void TestApiUploads::cleanup()
{
    // The Api goes first, since it was built on the store and settings that are deleted after it.
    delete api;
    api = nullptr;
    delete store;
    store = nullptr;
    delete settings;
}

QString TestApiUploads::addRide(const QString &start, const QString &bike, const QList<QByteArray> &points,
                                int totalSeconds, int movingSeconds)
{
    Ride ride;
    // The start string carries no zone; setTimeSpec marks it as UTC, so the id and the ride date
    // come from that clock time.
    ride.start = QDateTime::fromString(start, Qt::ISODate);
    ride.start.setTimeSpec(Qt::UTC);
    ride.id = rideFileId(ride.start);
    ride.title = QStringLiteral("Runde");
    ride.bike = bike;
    ride.distance = 5000;
    ride.totalSeconds = totalSeconds;
    ride.movingSeconds = movingSeconds;
    // A ride without points counts as entered by hand; the tests rely on such rides sending no
    // track.
    ride.manual = points.isEmpty();
    QFile json(ridesDir + QLatin1Char('/') + ride.id + QStringLiteral(".json"));
    // An unwritable file gives an empty id, which later lookups will not find.
    if (!json.open(QIODevice::WriteOnly))
        return QString();
    json.write(Json::serialize(ride.toMap()));
    // The GPX file takes the ride's id as its name and the points go in unchecked, so tests can
    // write malformed or empty tracks on purpose.
    if (!points.isEmpty()) {
        QFile gpx(ridesDir + QLatin1Char('/') + ride.id + QStringLiteral(".gpx"));
        if (!gpx.open(QIODevice::WriteOnly))
            return QString();
        gpx.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
                  "<trk><name>Runde</name><trkseg>");
        for (const QByteArray &p : points)
            gpx.write(p);
        gpx.write("</trkseg></trk></gpx>\n");
    }
    return ride.id;
}

void TestApiUploads::openStore()
{
    store = new RideStore;
    http = new RecordingHttp;
    api = new Api(http, settings, store);
}

QVariantMap TestApiUploads::rideFile(const QString &id) const
{
    QFile file(ridesDir + QLatin1Char('/') + id + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return QVariantMap();
    return Json::parse(file.readAll()).toMap();
}

void TestApiUploads::answer(const QString &path, const QByteArray &body, int status)
{
    QVERIFY2(http->answerLatest(path, status, body), qPrintable("no open request to " + path));
}

void TestApiUploads::signInAs(const QString &name)
{
    api->login(name, QStringLiteral("pw"));
    // The answer body brings the token "TOK-" + name, and the check below confirms the Api took it
    // as the session token.
    answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"TOK-)" + name.toUtf8() + "\"}}");
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("TOK-") + name);
}

void TestApiUploads::rideBody_data()
{
    QTest::addColumn<QVariantMap>("ride");
    QTest::addColumn<QByteArray>("body");

    // The base ride as a stored map; distance 12345.6 goes out as 12.3456, a thousandth, and
    // ascent goes out rounded as altitude.
    const QVariantMap base{{"id", "2024-05-01T080000"}, {"start", "2024-05-01T08:00:00"}, {"title", "Runde"},
                           {"note", "Notiz"}, {"bike", "Stadtrad"}, {"ascent", 12.5}, {"distance", 12345.6},
                           {"movingSeconds", 3000}, {"totalSeconds", 3600}, {"manual", false}};
    // Worked numbers: altitude 12.5 rounds to 13; pauseTime is total minus moving, 3600 − 3000 =
    // 600; timeEnd is start plus total, 08:00 + 3600 s = 09:00; date and times use a space in
    // place of the T.
    QTest::newRow("recorded") << base
                              << QByteArray(R"({"altitude":13,"bikeId":5,"date":"2024-05-01","description":"Runde",)"
                                            R"("distance":12.3456,"pauseTime":600,"timeEnd":"2024-05-01 09:00:00",)"
                                            R"("timeStart":"2024-05-01 08:00:00"})");

    // Zero total and zero moving seconds drop timeStart, timeEnd and pauseTime from the body; the
    // empty title lets the note stand as description; ascent 12.49 rounds down to 12.
    QVariantMap manual = base;
    manual["totalSeconds"] = 0;
    manual["movingSeconds"] = 0;
    manual["title"] = "";
    manual["ascent"] = 12.49;
    // Copied before distance is set on manual, so the untitled row sets its own distance further
    // down.
    QVariantMap untitled = manual;
    manual["distance"] = 10500.0;
    QTest::newRow("manual: no times, note as description")
        << manual
        << QByteArray(R"({"altitude":12,"bikeId":5,"date":"2024-05-01","description":"Notiz","distance":10.5})");

    // With both title and note null, description still goes out, as an empty string.
    untitled["title"] = QVariant();
    untitled["note"] = QVariant();
    untitled["distance"] = 10500.0;
    QTest::newRow("no title, no note: an empty text")
        << untitled
        << QByteArray(R"({"altitude":12,"bikeId":5,"date":"2024-05-01","description":"","distance":10.5})");

    // Start 23:30 UTC is 01:30 on the next day at UTC+2, so date reads 2024-06-02 while timeStart
    // keeps the stored 23:30 and timeEnd adds the hour; moving 4000 above total 3600 gives
    // pauseTime 0, not −400; Renner maps to id 6.
    QVariantMap night = base;
    night["id"] = "2024-06-01T233000";
    night["start"] = "2024-06-01T23:30:00";
    night["movingSeconds"] = 4000;
    night["totalSeconds"] = 3600;
    night["bike"] = "Renner";
    QTest::newRow("local date after midnight, more moving than total")
        << night
        << QByteArray(R"({"altitude":13,"bikeId":6,"date":"2024-06-02","description":"Runde",)"
                      R"("distance":12.3456,"pauseTime":0,"timeEnd":"2024-06-02 00:30:00",)"
                      R"("timeStart":"2024-06-01 23:30:00"})");
}

void TestApiUploads::rideBody()
{
    QFETCH(QVariantMap, ride);
    QFETCH(QByteArray, body);

    // The row's map is written as the ride file itself, null fields included, and the store reads
    // it from there.
    QFile file(ridesDir + QLatin1Char('/') + ride.value("id").toString() + QStringLiteral(".json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Json::serialize(ride));
    file.close();
    openStore();
    signIn();
    // sendJson issues the bike request directly, a GET to /bikes of kind Bikes, so the list is
    // known and uploadRide sends the save at once.
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    answer(kBikes, kStadtrad);

    api->uploadRide(ride.value("id").toString());
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
    QCOMPARE(http->requests.last().body, body);
    // The pending entry under the request's tag names the local ride id as its context.
    QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, ride.value("id").toString());
}

void TestApiUploads::bikeIdFor_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qlonglong>("id");

    // Three bikes, of which only Haupt, id 2, is marked main.
    const QByteArray three = R"([{"id":1,"name":"Alt"},{"id":2,"name":"Haupt","isMain":true},{"id":3,"name":"Neu"}])";
    QTest::newRow("by name") << three << "Neu" << 3LL;
    // A name that matches no bike exactly falls back to the main bike, so "neu" gets 2 and not 3.
    QTest::newRow("name is case-sensitive: main bike") << three << "neu" << 2LL;
    QTest::newRow("empty name: main bike") << three << "" << 2LL;
    // With no main bike and no match, the first bike is taken: "C" gives 7.
    QTest::newRow("no main bike: first") << QByteArray(R"([{"id":7,"name":"A"},{"id":8,"name":"B"}])") << "C"
                                         << 7LL;
    // The first bike whose name matches decides even when it has no id, giving 0 rather than the
    // main bike's 2.
    QTest::newRow("named record without id decides")
        << QByteArray(R"([{"name":"Alt"},{"id":2,"name":"Haupt","isMain":true}])") << "Alt" << 0LL;
    // Among equal names the first in the list wins with 4, although the second one is main.
    QTest::newRow("first of two with that name")
        << QByteArray(R"([{"id":4,"name":"Rad"},{"id":9,"name":"Rad","isMain":true}])") << "Rad" << 4LL;
    // An empty list yields 0.
    QTest::newRow("no bikes") << QByteArray("[]") << "Alt" << 0LL;
}

void TestApiUploads::bikeIdFor()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, name);
    QFETCH(qlonglong, id);

    openStore();
    // No sign-in is needed here: the answer alone fills the list that bikeIdFor reads.
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    answer(kBikes, R"({"success":true,"data":)" + list + "}");
    QCOMPARE(ApiTestAccess::bikeIdFor(*api, name), id);
}

void TestApiUploads::bikeNames()
{
    openStore();
    QSignalSpy changed(api, &Api::bikesChanged);
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    // Here the list sits under data.bikes rather than directly in data; a bike with no name or an
    // empty name is shown as "Bike " plus its id.
    answer(kBikes, R"({"success":true,"data":{"bikes":[{"id":1},{"id":2,"name":"Renner"},{"id":3,"name":""}]}})");
    QCOMPARE(api->readBikes(), (QStringList{"Bike 1", "Renner", "Bike 3"}));
    QCOMPARE(api->readBikeList().size(), 3);
    QCOMPARE(api->readBikeList().at(1).toMap(), (QVariantMap{{"id", 2}, {"name", "Renner"}}));
    QCOMPARE(changed.count(), 1);

    // The same list again still tells the scene.
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    answer(kBikes, R"({"success":true,"data":{"bikes":[{"id":1},{"id":2,"name":"Renner"},{"id":3,"name":""}]}})");
    QCOMPARE(changed.count(), 2);
    QCOMPARE(api->readBikes().size(), 3);
}

void TestApiUploads::uploadRideGuards()
{
    const QString id = addRide("2024-05-01T08:00:00", "Stadtrad");
    openStore();
    QSignalSpy uploaded(api, &Api::rideUploaded);

    // Signed out, the ride is told at once through rideUploaded, with false and the reason, and
    // the same reason becomes lastError.
    api->uploadRide(id);
    QCOMPARE(api->readLastError(), QStringLiteral("Not signed in"));
    QCOMPARE(uploaded.count(), 1);
    QCOMPARE(uploaded.at(0), (QVariantList{id, false, "Not signed in"}));

    signIn();
    // The preset text shows that an id with no ride file answers "Ride is gone" through the signal
    // alone and leaves lastError as it was; nothing is sent or queued.
    ApiTestAccess::setLastError(*api, QStringLiteral("vorher"));
    api->uploadRide(QStringLiteral("2023-01-01T000000"));
    QCOMPARE(uploaded.count(), 2);
    QCOMPARE(uploaded.at(1), (QVariantList{"2023-01-01T000000", false, "Ride is gone"}));
    QCOMPARE(api->readLastError(), QStringLiteral("vorher"));
    QVERIFY(http->requests.isEmpty());
    QVERIFY(ApiTestAccess::uploadQueue(*api).isEmpty());
}

void TestApiUploads::waitingRidesShareOneBikeRequest()
{
    const QString a = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints);
    const QString b = addRide("2024-05-02T08:00:00", "Stadtrad");
    const QString c = addRide("2024-05-03T08:00:00", "Renner");
    openStore();
    signIn();
    QSignalSpy uploaded(api, &Api::rideUploaded);

    // Bikes are unknown after signIn, so the first upload asks for the list and each later one
    // only joins the queue; each direct upload goes to the front, which gives c, b, a.
    api->uploadRide(a);
    api->uploadRide(b);
    api->uploadRide(c);
    api->uploadRide(a); // already waiting: not added twice
    QCOMPARE(paths(), QStringList{"GET /bikes"});
    QVERIFY(http->requests.at(0).body.isEmpty());
    QCOMPARE(ApiTestAccess::uploadQueue(*api), (QStringList{c, b, a}));
    // While this flag is set, further uploads join the queue without asking for another list.
    QVERIFY(ApiTestAccess::bikesRequested(*api));
    QCOMPARE(uploaded.count(), 0);

    // The list's answer clears the flag and sends only the front ride; the others wait for that
    // ride's answer.
    answer(kBikes, kStadtrad);
    QVERIFY(!ApiTestAccess::bikesRequested(*api));
    QCOMPARE(paths(), (QStringList{"GET /bikes", "POST /ride/save"}));
    QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, c);
    QCOMPARE(ApiTestAccess::uploadQueue(*api), (QStringList{b, a}));
}

void TestApiUploads::queueOrder()
{
    const QString older = addRide("2024-05-01T08:00:00", "Stadtrad");
    const QString middle = addRide("2024-05-02T08:00:00", "Stadtrad");
    const QString newest = addRide("2024-05-03T08:00:00", "Stadtrad");
    openStore();
    signIn();

    // A direct upload goes to the front; the pending rides join at the back
    // in the store's order, newest first, and the first of the queue starts.
    api->uploadRide(older);
    QCOMPARE(ApiTestAccess::uploadQueue(*api), QStringList{older});
    // uploadPending adds the store's unuploaded rides not yet queued, so older is not added twice;
    // the bike list is still unknown, so only its request has gone out.
    api->uploadPending();
    QCOMPARE(ApiTestAccess::uploadQueue(*api), (QStringList{older, newest, middle}));
    QCOMPARE(paths(), QStringList{"GET /bikes"});

    answer(kBikes, kStadtrad);
    QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, older);
    QCOMPARE(ApiTestAccess::uploadQueue(*api), (QStringList{newest, middle}));
}

void TestApiUploads::chainOfThree()
{
    // Three recorded rides with tracks; total 600 and moving 500 give each a pause of 100 s.
    const QString first = addRide("2024-05-03T08:00:00", "Stadtrad", kTwoPoints, 600, 500);
    const QString second = addRide("2024-05-02T08:00:00", "Renner", kTwoPoints, 600, 500);
    const QString third = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints, 600, 500);
    openStore();
    signIn();
    QSignalSpy uploaded(api, &Api::rideUploaded);
    QSignalSpy tracks(api, &Api::trackUploaded);

    // Once the list is answered the newest ride, first, goes up.
    api->uploadPending();
    answer(kBikes, kStadtrad);
    // Remote ids count up from 101, one per answered save, so each ride file can be matched to its
    // own answer.
    qlonglong remote = 100;
    for (const QString &id : {first, second, third}) {
        QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
        QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, id);
        // Index of the next request, where this ride's track has to appear.
        const int sent = http->requests.size();
        answer(kRideSave, savedRide(++remote));
        QCOMPARE(uploaded.last(), (QVariantList{id, true, "Gespeichert"}));
        QCOMPARE(store->ride(id).value("uploaded").toBool(), true);
        QCOMPARE(rideFile(id).value("remoteId").toLongLong(), remote);
        // Its track goes out before the next ride.
        QCOMPARE(http->requests.at(sent).path, kTrackSave);
        QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.at(sent).tag).context, id);
    }
    // Each save is followed by its track before the next save, and the tracks stay unanswered, so
    // the chain waits only for ride answers.
    QCOMPARE(paths(), (QStringList{"GET /bikes", "POST /ride/save", "PUT /ride/track/save", "POST /ride/save",
                                   "PUT /ride/track/save", "POST /ride/save", "PUT /ride/track/save"}));
    QCOMPARE(uploaded.count(), 3);
    QVERIFY(ApiTestAccess::uploadQueue(*api).isEmpty());
    // Once each ride is marked uploaded, the store counts none as pending.
    QCOMPARE(store->pendingCount(), 0);

    // Answers every open track request, latest first, until none is left; each success emits
    // trackUploaded and sets trackState 1.
    while (http->answerLatest(kTrackSave, 200, R"({"success":true,"message":"Track ok"})")) {
    }
    QCOMPARE(tracks.count(), 3);
    for (const QString &id : {first, second, third})
        QCOMPARE(rideFile(id).value("trackState").toInt(), 1);
}

void TestApiUploads::failedRideStopsChain_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");

    // Three ways to fail: a refusal with the service's message, a 401 that ends the session, and a
    // transport failure whose text is passed through fail.
    QTest::newRow("refused") << 200 << QByteArray(R"({"success":false,"message":"Fahrt ungültig","error":"x"})")
                             << "Fahrt ungültig";
    QTest::newRow("401") << 401 << QByteArray() << "Please sign in again";
    QTest::newRow("transport") << 0 << QByteArray() << "No answer from the server";
}

void TestApiUploads::failedRideStopsChain()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);

    const QString first = addRide("2024-05-02T08:00:00", "Stadtrad", kTwoPoints);
    const QString second = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints);
    openStore();
    signIn();
    QSignalSpy uploaded(api, &Api::rideUploaded);

    api->uploadPending();
    this->answer(kBikes, kStadtrad);
    // Status 0 is this table's sign for no answer at all: the request fails with the given text.
    if (status == 0)
        http->fail(http->requests.last().tag, message);
    else
        this->answer(kRideSave, answer, status);

    // One failure stops the chain: no track and no next save go out, the second ride stays queued,
    // and the first stays unuploaded with track state 0; only the 401 ends the session.
    QCOMPARE(uploaded.count(), 1);
    QCOMPARE(uploaded.at(0), (QVariantList{first, false, message}));
    QCOMPARE(api->readLastError(), message);
    QCOMPARE(api->loggedIn(), status != 401);
    QCOMPARE(paths(), (QStringList{"GET /bikes", "POST /ride/save"}));
    QCOMPARE(ApiTestAccess::uploadQueue(*api), QStringList{second});
    QCOMPARE(store->ride(first).value("uploaded").toBool(), false);
    QCOMPARE(rideFile(first).value("trackState").toInt(), 0);
}

void TestApiUploads::remoteId_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qlonglong>("remoteId");

    // rideId is taken when it is not 0, else activityId; with neither, or data that is not a map,
    // the remote id stays 0 yet the upload still counts as accepted.
    QTest::newRow("rideId") << QByteArray(R"({"rideId":77,"activityId":88})") << 77LL;
    QTest::newRow("activityId") << QByteArray(R"({"rideId":0,"activityId":88})") << 88LL;
    QTest::newRow("neither") << QByteArray(R"({"id":5})") << 0LL;
    QTest::newRow("data not a map") << QByteArray("[1]") << 0LL;
}

void TestApiUploads::remoteId()
{
    QFETCH(QByteArray, data);
    QFETCH(qlonglong, remoteId);

    const QString id = addRide("2024-05-01T08:00:00", "Stadtrad");
    openStore();
    signIn();
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    answer(kBikes, kStadtrad);
    QSignalSpy uploaded(api, &Api::rideUploaded);
    api->uploadRide(id);
    answer(kRideSave, R"({"success":true,"data":)" + data + "}");

    QCOMPARE(uploaded.count(), 1);
    // An answer without a message gives an empty text in the signal.
    QCOMPARE(uploaded.at(0), (QVariantList{id, true, QString()}));
    QCOMPARE(rideFile(id).value("uploaded").toBool(), true);
    QCOMPARE(rideFile(id).value("remoteId").toLongLong(), remoteId);
}

void TestApiUploads::bikeList_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("told");      // the first ride hears of the missing bike
    QTest::addColumn<QString>("lastError");

    // A refused list drops the whole queue and tells no ride; only lastError carries the message.
    QTest::newRow("refused") << QByteArray(R"({"success":false,"message":"Kein Zugriff"})") << false
                             << "Kein Zugriff";
    // An empty list, flat or under data.bikes, tells the first ride that there is no bike and
    // drops the rest of the queue without a signal for them.
    QTest::newRow("empty list") << QByteArray(R"({"success":true,"data":[]})") << true << "";
    QTest::newRow("empty list inside data") << QByteArray(R"({"success":true,"data":{"bikes":[]}})") << true << "";
}

void TestApiUploads::bikeList()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, told);
    QFETCH(QString, lastError);

    const QString first = addRide("2024-05-02T08:00:00", "Stadtrad");
    addRide("2024-05-01T08:00:00", "Stadtrad");
    openStore();
    signIn();
    QSignalSpy uploaded(api, &Api::rideUploaded);
    api->uploadPending();
    this->answer(kBikes, answer);

    QVERIFY(ApiTestAccess::uploadQueue(*api).isEmpty());
    QVERIFY(!ApiTestAccess::bikesRequested(*api));
    QCOMPARE(api->readLastError(), lastError);
    QCOMPARE(paths(), QStringList{"GET /bikes"});
    QCOMPARE(uploaded.count(), told ? 1 : 0);
    if (told) {
        QCOMPARE(uploaded.at(0).at(0).toString(), first);
        QCOMPARE(uploaded.at(0).at(1).toBool(), false);
        const QString message = uploaded.at(0).at(2).toString();
        // The no-bike text begins with noBikeStart and a space and also holds the service host and
        // the label „Meine Räder“.
        QVERIFY2(message.startsWith(noBikeStart() + QLatin1Char(' ')), qPrintable(message));
        QVERIFY(message.contains(QLatin1String(Deployment::serviceHost)));
        QVERIFY(message.contains(QStringLiteral("„Meine Räder“")));
    }
}

void TestApiUploads::bikeListWithoutUsableId()
{
    const QString first = addRide("2024-05-02T08:00:00", "Stadtrad");
    const QString second = addRide("2024-05-01T08:00:00", "Renner");
    openStore();
    signIn();
    QSignalSpy uploaded(api, &Api::rideUploaded);
    api->uploadPending();

    // Bikes without ids: the waiting ride is told once, and no further
    // bike list is asked for on its behalf.
    answer(kBikes, R"({"success":true,"data":[{"name":"Stadtrad"},{"name":"Renner","isMain":true}]})");
    QCOMPARE(paths(), QStringList{"GET /bikes"});
    QCOMPARE(uploaded.count(), 1);
    QCOMPARE(uploaded.at(0).at(0).toString(), first);
    QCOMPARE(uploaded.at(0).at(1).toBool(), false);
    QVERIFY(uploaded.at(0).at(2).toString().startsWith(noBikeStart()));
    QCOMPARE(ApiTestAccess::uploadQueue(*api), QStringList{second});
    // Bikes without ids are still listed by name.
    QCOMPARE(api->readBikes(), (QStringList{"Stadtrad", "Renner"}));

    // A later list with ids continues the queue.
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    answer(kBikes, kStadtrad);
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
    QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, second);
}

void TestApiUploads::queueSurvivesLogout()
{
    const QString id = addRide("2024-05-01T08:00:00", "Stadtrad");
    openStore();
    signIn();
    api->uploadRide(id);
    // The bike request fails: the flag clears so a later list can be asked for, and the ride stays
    // queued.
    http->fail(http->requests.last().tag, QStringLiteral("No answer from the server"));
    QVERIFY(!ApiTestAccess::bikesRequested(*api));
    QCOMPARE(ApiTestAccess::uploadQueue(*api), QStringList{id});

    api->logout();
    QCOMPARE(ApiTestAccess::uploadQueue(*api), QStringList{id});

    // The bike list fetched after the next sign-in resumes the queue.
    signIn();
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    answer(kBikes, kStadtrad);
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
    // The save carries the cookie of the session running now, here the token T that signIn stored.
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=T"));
    QVERIFY(ApiTestAccess::uploadQueue(*api).isEmpty());
}

void TestApiUploads::eachRideGoesUpOnce_data()
{
    // Steps: "pending" (uploadPending), "upload N" (uploadRide of ride N),
    // "accept N" and "refuse N" (answer ride N's open upload). Rides 0 to 2
    // wait, newest first; the bike list is known.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("saves"); // uploads sent per ride

    // Two uploadPending calls add no ride twice: one save each.
    QTest::newRow("uploadPending twice")
        << QStringList{"pending", "pending", "accept 0", "accept 1", "accept 2"} << QList<int>{1, 1, 1};
    // A direct upload sends only its own ride; rides 1 and 2 never go out.
    QTest::newRow("uploadRide twice") << QStringList{"upload 0", "upload 0", "accept 0"} << QList<int>{1, 0, 0};
    // A direct upload of the ride the queue already sent adds no save.
    QTest::newRow("uploadRide of the ride the queue is sending")
        << QStringList{"pending", "upload 0", "accept 0", "accept 1", "accept 2"} << QList<int>{1, 1, 1};
    // A direct upload goes out at once even while ride 0 is open; once accepted, ride 1 is not
    // sent again when the queue reaches it.
    QTest::newRow("waiting ride uploaded directly before the queue reaches it")
        << QStringList{"pending", "upload 1", "accept 1", "accept 0", "accept 2"} << QList<int>{1, 1, 1};
    // The queue reaches ride 1 while its direct save is still open, passes over it and sends ride
    // 2.
    QTest::newRow("waiting ride still on its way when the queue reaches it")
        << QStringList{"pending", "upload 1", "accept 0", "accept 2", "accept 1"} << QList<int>{1, 1, 1};
    // An explicit upload of a ride already uploaded sends it again, so ride 0 counts 2.
    QTest::newRow("an uploaded ride goes up again on request")
        << QStringList{"pending", "accept 0", "accept 1", "accept 2", "upload 0", "accept 0"}
        << QList<int>{2, 1, 1};
    // The refusal of ride 0 leaves 1 and 2 queued and unsent; the second uploadPending puts 0
    // behind them, so the order becomes 1, 2, 0.
    QTest::newRow("a refused ride is tried again")
        << QStringList{"pending", "refuse 0", "pending", "accept 1", "accept 2", "accept 0"} << QList<int>{2, 1, 1};
}

// A ride sent twice stays on the service twice, counted in the campaign's
// distance, where the app can no longer reach the first copy.
void TestApiUploads::eachRideGoesUpOnce()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, saves);

    const QStringList ids{addRide("2024-05-03T08:00:00", "Stadtrad"), addRide("2024-05-02T08:00:00", "Stadtrad"),
                          addRide("2024-05-01T08:00:00", "Stadtrad")};
    openStore();
    signIn();
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    answer(kBikes, kStadtrad);
    QSignalSpy uploaded(api, &Api::rideUploaded);

    QMap<QString, int> sent;
    QMap<QString, int> openUploads;
    for (const QString &step : steps) {
        // The first word of a step is the action and the second the ride index; "pending" has no
        // index and the id it gets is unused.
        const QString action = step.section(QLatin1Char(' '), 0, 0);
        const QString id = ids.value(step.section(QLatin1Char(' '), 1).toInt());
        const int before = http->requests.size();
        if (action == QLatin1String("pending")) {
            api->uploadPending();
        } else if (action == QLatin1String("upload")) {
            api->uploadRide(id);
        } else {
            // Picks the latest open save whose pending context is this ride; the test fails if
            // none is open.
            int tag = 0;
            for (const RecordingHttp::Request &r : http->requests) {
                if (r.path == kRideSave && http->open.contains(r.tag)
                    && ApiTestAccess::pending(*api).value(r.tag).context == id)
                    tag = r.tag;
            }
            QVERIFY2(tag, qPrintable("no upload of " + id + " open at " + step));
            // Lowered before answering, since the answer may send the next save, which the loop
            // below counts.
            --openUploads[id];
            // An accepted ride gets remote id 100 plus its index, so the final check can tie each
            // file to its ride.
            http->answer(tag, 200, action == QLatin1String("accept")
                                       ? savedRide(100 + ids.indexOf(id))
                                       : QByteArray(R"({"success":false,"message":"Nein"})"));
        }
        // Counts each save sent during this step and checks that no ride ever has two saves open
        // at once.
        for (int i = before; i < http->requests.size(); ++i) {
            const QString context = ApiTestAccess::pending(*api).value(http->requests.at(i).tag).context;
            if (http->requests.at(i).path != kRideSave)
                continue;
            ++sent[context];
            QVERIFY2(++openUploads[context] == 1, qPrintable("two uploads of " + context + " at once"));
        }
    }

    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(sent.value(ids.at(i)), saves.at(i));
    for (int i = 0; i < ids.size(); ++i) {
        if (saves.at(i) > 0) {
            QVERIFY(store->ride(ids.at(i)).value("uploaded").toBool());
            QCOMPARE(rideFile(ids.at(i)).value("remoteId").toLongLong(), 100 + i);
        }
    }
    QVERIFY(http->open.isEmpty());
    QVERIFY(ApiTestAccess::uploadQueue(*api).isEmpty());
    // Each accept or refuse step emits exactly one rideUploaded, whatever else it set off.
    QCOMPARE(uploaded.count(), steps.filter(QRegularExpression(QStringLiteral("^(accept|refuse) "))).size());
}

void TestApiUploads::manualRideSendsNoTrack()
{
    const QString id = addRide("2024-05-01T08:00:00", "Stadtrad");
    openStore();
    signIn();
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    answer(kBikes, kStadtrad);
    QSignalSpy tracks(api, &Api::trackUploaded);

    api->uploadRide(id);
    answer(kRideSave, savedRide(12));
    // A track upload for a ride entered by hand sends nothing, emits nothing and leaves trackState
    // 0.
    api->uploadTrack(id);

    QCOMPARE(paths(), (QStringList{"GET /bikes", "POST /ride/save"}));
    QCOMPARE(tracks.count(), 0);
    QCOMPARE(rideFile(id).value("trackState").toInt(), 0);
}

void TestApiUploads::trackBody()
{
    // The points test the body's rules: a point without ele or speed sends 0, ele −1000 goes out
    // as 0 while −999.5 passes, and the accuracy extension is not sent.
    const QString id = addRide(
        "2024-05-01T08:00:00", "Stadtrad",
        {point("52.5", "13.4", "2024-05-01T08:00:00Z"),
         point("52.5001", "13.4", "2024-05-01T08:00:05Z",
               "<ele>-1000</ele><extensions><speed>0</speed></extensions>"),
         point("52.5002", "13.4001", "2024-05-01T08:00:10Z",
               "<ele>-999.5</ele><extensions><speed>4.25</speed></extensions>"),
         point("52.5003", "13.4002", "2024-05-01T08:00:15Z",
               "<ele>35.5</ele><extensions><accuracy>4.0</accuracy><speed>3.5</speed></extensions>")});
    openStore();
    signIn();

    api->uploadTrack(id); // never uploaded: remote id 0, the track goes all the same
    QCOMPARE(paths(), QStringList{"PUT /ride/track/save"});
    QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, id);
    // Timestamps lose the T and the Z; the coordinates go out as numbers.
    QCOMPARE(http->requests.last().body,
             QByteArray(R"([{"altitude":0,"latitude":52.5,"longitude":13.4,"speed":0,)"
                        R"("timestamp":"2024-05-01 08:00:00"},)"
                        R"({"altitude":0,"latitude":52.5001,"longitude":13.4,"speed":0,)"
                        R"("timestamp":"2024-05-01 08:00:05"},)"
                        R"({"altitude":-999.5,"latitude":52.5002,"longitude":13.4001,"speed":4.25,)"
                        R"("timestamp":"2024-05-01 08:00:10"},)"
                        R"({"altitude":35.5,"latitude":52.5003,"longitude":13.4002,"speed":3.5,)"
                        R"("timestamp":"2024-05-01 08:00:15"}])"));
}

void TestApiUploads::trackOutcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("trackState");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("signedIn");

    // trackState 1 marks a track the service took and 2 any failure; only the 401 ends the
    // session.
    QTest::newRow("accepted") << 200 << QByteArray(R"({"success":true,"message":"Track gespeichert"})") << 1 << true
                              << "Track gespeichert" << true;
    QTest::newRow("refused") << 200 << QByteArray(R"({"success":false,"message":"Zu kurz"})") << 2 << false
                             << "Zu kurz" << true;
    QTest::newRow("401") << 401 << QByteArray() << 2 << false << "Please sign in again" << false;
    QTest::newRow("not JSON") << 502 << QByteArray("Bad Gateway") << 2 << false
                              << "The server answered something unexpected (502)" << true;
}

void TestApiUploads::trackOutcome()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(int, trackState);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(bool, signedIn);

    const QString id = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints);
    openStore();
    signIn();
    QSignalSpy tracks(api, &Api::trackUploaded);
    QSignalSpy uploaded(api, &Api::rideUploaded);
    api->uploadTrack(id);
    // A non-JSON answer logs a warning; ignoreMessage both expects it and keeps it out of the
    // output, and the test fails if it never comes.
    if (status == 502)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vantel: answer was not JSON 502")));
    this->answer(kTrackSave, answer, status);

    // A track's outcome goes only through trackUploaded, never rideUploaded, and updates both the
    // file and the store's copy of the ride.
    QCOMPARE(tracks.count(), 1);
    QCOMPARE(tracks.at(0), (QVariantList{id, ok, message}));
    QCOMPARE(uploaded.count(), 0);
    QCOMPARE(rideFile(id).value("trackState").toInt(), trackState);
    QCOMPARE(store->ride(id).value("trackState").toInt(), trackState);
    // Success leaves lastError empty; any failure sets it to the signal's text.
    QCOMPARE(api->readLastError(), ok ? QString() : message);
    QCOMPARE(api->loggedIn(), signedIn);
}

void TestApiUploads::uploadTrackGuards()
{
    const QString id = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints);
    // One track cut off inside an element, and one that holds no point at all.
    const QString broken = addRide("2024-05-02T08:00:00", "Stadtrad", {"<trkpt lat=\"1\""});
    const QString empty = addRide("2024-05-03T08:00:00", "Stadtrad", {"<!-- no points -->"});
    openStore();
    QSignalSpy tracks(api, &Api::trackUploaded);

    // Signed out, only lastError tells of it; the final count shows no trackUploaded.
    api->uploadTrack(id);
    QCOMPARE(api->readLastError(), QStringLiteral("Not signed in"));

    signIn();
    // Cleared so the checks below show that these cases leave it alone.
    ApiTestAccess::setLastError(*api, QString());
    // A missing ride, an unreadable track and an empty track send nothing, emit nothing, set no
    // text and keep trackState 0.
    api->uploadTrack(QStringLiteral("2023-01-01T000000"));
    api->uploadTrack(broken);
    api->uploadTrack(empty);
    QVERIFY(http->requests.isEmpty());
    QCOMPARE(tracks.count(), 0);
    QCOMPARE(api->readLastError(), QString());
    QCOMPARE(rideFile(broken).value("trackState").toInt(), 0);
}

void TestApiUploads::saveBike_data()
{
    QTest::addColumn<QVariantMap>("bike");
    QTest::addColumn<QByteArray>("body");

    // A new bike gets entryType DISTANCE with both flags false; fields the body does not carry,
    // such as colour, are left out.
    QTest::newRow("new bike, defaults")
        << QVariantMap{{"name", "Lastenrad"}, {"colour", "rot"}}
        << QByteArray(R"({"entryType":"DISTANCE","isEbike":false,"isMain":false,"name":"Lastenrad"})");
    // Given values pass through, the id included.
    QTest::newRow("existing bike")
        << QVariantMap{{"id", 12}, {"name", "Renner"}, {"isEbike", true}, {"isMain", true}, {"entryType", "TIME"}}
        << QByteArray(R"({"entryType":"TIME","id":12,"isEbike":true,"isMain":true,"name":"Renner"})");
    // An id of 0 is left out, and a missing name goes out empty.
    QTest::newRow("id 0, no name") << QVariantMap{{"id", 0}}
                                   << QByteArray(R"({"entryType":"DISTANCE","isEbike":false,"isMain":false,"name":""})");
}

void TestApiUploads::saveBike()
{
    QFETCH(QVariantMap, bike);
    QFETCH(QByteArray, body);

    openStore();
    // Signed out, nothing is sent.
    api->saveBike(bike);
    QVERIFY(http->requests.isEmpty());
    signIn();
    api->saveBike(bike);
    QCOMPARE(paths(), QStringList{"POST /bike/save"});
    QCOMPARE(http->requests.last().body, body);
}

void TestApiUploads::deleteBike()
{
    openStore();
    // Signed out, or with an id of 0 or below, nothing goes out.
    api->deleteBike(5);
    signIn();
    api->deleteBike(0);
    api->deleteBike(-2);
    QVERIFY(http->requests.isEmpty());
    api->deleteBike(5);
    QCOMPARE(paths(), QStringList{"DELETE /bike/delete"});
    // The id travels in the body of the DELETE.
    QCOMPARE(http->requests.last().body, QByteArray(R"({"id":5})"));
}

void TestApiUploads::bikeChangesFetchListAgain()
{
    openStore();
    signIn();
    // A successful save or delete asks for the bike list again; the refused delete does not, and
    // its message becomes lastError.
    api->saveBike({{"name", "Neu"}});
    answer(QStringLiteral("/bike/save"), R"({"success":true})");
    api->deleteBike(4);
    answer(QStringLiteral("/bike/delete"), R"({"success":true})");
    api->deleteBike(4);
    answer(QStringLiteral("/bike/delete"), R"({"success":false,"message":"Rad hat Fahrten"})");

    QCOMPARE(paths(), (QStringList{"POST /bike/save", "GET /bikes", "DELETE /bike/delete", "GET /bikes",
                                   "DELETE /bike/delete"}));
    // Two list requests stay unanswered, yet the flag that makes uploads wait stays clear.
    QVERIFY(!ApiTestAccess::bikesRequested(*api));
    QCOMPARE(api->readLastError(), QStringLiteral("Rad hat Fahrten"));
}

void TestApiUploads::updateRemoteRide()
{
    openStore();
    signIn();
    // The rideId inside the fields is replaced by the argument 42, and the other fields pass
    // through.
    api->updateRemoteRide(42, {{"rideId", 7}, {"description", "Abendrunde"}, {"tags", QVariantList{"a"}}});
    // Empty fields still send an update that carries only the rideId.
    api->updateRemoteRide(42, {});
    api->deleteRemoteRide(42);

    QCOMPARE(paths(), (QStringList{"POST /ride/update", "POST /ride/update", "DELETE /ride/delete"}));
    QCOMPARE(http->requests.at(0).body, QByteArray(R"({"description":"Abendrunde","rideId":42,"tags":["a"]})"));
    QCOMPARE(http->requests.at(1).body, QByteArray(R"({"rideId":42})"));
    QCOMPARE(http->requests.at(2).body, QByteArray(R"({"rideId":42})"));
}

void TestApiUploads::remoteRideGuards()
{
    openStore();
    QSignalSpy errors(api, &Api::lastErrorChanged);
    // Signed out, or with an id of 0 or below, nothing is sent and lastError does not change at
    // all.
    api->updateRemoteRide(42, {{"description", "x"}});
    api->deleteRemoteRide(42);
    signIn();
    api->updateRemoteRide(0, {{"description", "x"}});
    api->deleteRemoteRide(-1);
    QVERIFY(http->requests.isEmpty());
    QCOMPARE(errors.count(), 0);
}

void TestApiUploads::remoteChangeRefreshes_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::newRow("update") << false;
    QTest::newRow("delete") << true;
}

void TestApiUploads::remoteChangeRefreshes()
{
    QFETCH(bool, deleting);

    const QString id = addRide("2024-05-01T08:00:00", "Stadtrad");
    openStore();
    signIn();
    // The local ride is marked uploaded under remote id 42, the id that is then updated or
    // deleted.
    store->markUploaded(id, 42);
    const QString path = deleting ? QStringLiteral("/ride/delete") : QStringLiteral("/ride/update");
    if (deleting)
        api->deleteRemoteRide(42);
    else
        api->updateRemoteRide(42, {{"description", "x"}});
    answer(path, R"({"success":true,"data":{}})");

    // The timeline and trophies come first, then the dashboard.
    const QList<RecordingHttp::Request> after = http->requests.mid(1);
    QVERIFY(!after.isEmpty());
    QCOMPARE(after.last().method + QLatin1Char(' ') + after.last().path, QStringLiteral("GET /dashboard"));
    QVERIFY(after.last().body.isEmpty());
    QCOMPARE(ApiTestAccess::pending(*api).value(after.last().tag).kind, RequestKind::Dashboard);
    // Each request before the dashboard has to be a timeline or trophies refresh, however many
    // there are.
    for (int i = 0; i + 1 < after.size(); ++i) {
        const RequestKind kind = ApiTestAccess::pending(*api).value(after.at(i).tag).kind;
        QVERIFY(kind == RequestKind::Timeline || kind == RequestKind::Trophies);
    }
    // The local ride stays as it was.
    QCOMPARE(rideFile(id).value("uploaded").toBool(), true);
    QCOMPARE(rideFile(id).value("remoteId").toLongLong(), 42LL);

    // Refused: only the text.
    const int sent = http->requests.size();
    if (deleting)
        api->deleteRemoteRide(42);
    else
        api->updateRemoteRide(42, {{"description", "x"}});
    answer(path, R"({"success":false,"message":"Nicht erlaubt"})");
    // Only the repeated change request was added: a refusal sets off no refresh.
    QCOMPARE(http->requests.size(), sent + 1);
    QCOMPARE(api->readLastError(), QStringLiteral("Nicht erlaubt"));
}

void TestApiUploads::endedSessionUpload_data()
{
    QTest::addColumn<bool>("track"); // a track upload instead of the ride's
    QTest::addColumn<bool>("nextSignIn");
    QTest::addColumn<int>("status"); // 0: a transport failure
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    struct Outcome
    {
        const char *name;
        int status;
        QByteArray body;
        bool ok;
        const char *message;
    };
    // Five outcomes, each run for ride and track, with and without a following sign-in, make 20
    // rows; in an ended session a 401 gives "The server refused the request", not "Please sign in
    // again".
    const QList<Outcome> outcomes{
        {"accepted", 200, R"({"success":true,"message":"Gespeichert","data":{"rideId":77}})", true, "Gespeichert"},
        {"refused", 200, R"({"success":false,"message":"Zu kurz"})", false, "Zu kurz"},
        {"401", 401, QByteArray(), false, "The server refused the request"},
        {"not JSON", 502, "<html>", false, "The server answered something unexpected (502)"},
        {"no answer", 0, QByteArray(), false, "No answer from the server"},
    };
    for (const bool track : {false, true}) {
        for (const bool next : {false, true}) {
            for (const Outcome &outcome : outcomes) {
                const QString name = QLatin1String(track ? "track " : "ride ") + QLatin1String(outcome.name)
                    + QLatin1String(next ? " after the next sign-in" : " after logout");
                QTest::newRow(qPrintable(name)) << track << next << outcome.status << outcome.body << outcome.ok
                                                << QString::fromLatin1(outcome.message);
            }
        }
    }
}

// Anna uploads a ride or its track and signs out; the answer comes late,
// maybe after Bert signed in. It tells the ride how its upload went and
// nothing else: no text, no track, no next ride, in no session. The track
// goes later, in the session of that time, and the queue goes on at the
// next upload.
void TestApiUploads::endedSessionUpload()
{
    QFETCH(bool, track);
    QFETCH(bool, nextSignIn);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, message);

    const QString first = addRide("2024-05-02T08:00:00", "Stadtrad", kTwoPoints);
    const QString second = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints);
    openStore();
    // Signs in as the first account and answers the bike list its sign-in asks for, so uploads go
    // straight out.
    signInAs(QStringLiteral("Anna"));
    answer(kBikes, kStadtrad);
    // Either a lone track upload, which queues nothing, or the pending rides, which leaves the
    // second queued behind the first.
    if (track)
        api->uploadTrack(first);
    else
        api->uploadPending();
    QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, first);
    // Tag of the request whose answer comes late.
    const int annasUpload = http->requests.last().tag;
    const QStringList queue = track ? QStringList() : QStringList{second};
    QCOMPARE(ApiTestAccess::uploadQueue(*api), queue);

    api->logout();
    if (nextSignIn)
        signInAs(QStringLiteral("Bert"));
    // Preset text, to show that the late answer leaves it alone.
    ApiTestAccess::setLastError(*api, QStringLiteral("earlier text"));
    // The spies start after the session change, so only the late answer's effects are counted.
    QSignalSpy uploaded(api, &Api::rideUploaded);
    QSignalSpy tracks(api, &Api::trackUploaded);
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    QSignalSpy errors(api, &Api::lastErrorChanged);
    const int sent = http->requests.size();

    if (status == 502)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^vantel: answer was not JSON 502")));
    if (status == 0)
        http->fail(annasUpload, message);
    else
        http->answer(annasUpload, status, body);

    QCOMPARE(uploaded.count(), track ? 0 : 1);
    QCOMPARE(tracks.count(), track ? 1 : 0);
    QCOMPARE((track ? tracks : uploaded).at(0), (QVariantList{first, ok, message}));
    // Worked outcomes: an accepted ride becomes uploaded with remote id 77; a track ends with
    // state 1 or 2 by outcome, and a ride upload leaves trackState 0.
    QCOMPARE(store->ride(first).value("uploaded").toBool(), ok && !track);
    QCOMPARE(rideFile(first).value("remoteId").toLongLong(), ok && !track ? 77LL : 0LL);
    QCOMPARE(rideFile(first).value("trackState").toInt(), !track ? 0 : ok ? 1 : 2);
    // Nothing else moves: no request, no change of session, no text, and the queue stays as it
    // was.
    QCOMPARE(http->requests.size(), sent);
    QCOMPARE(loggedIn.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(api->readLastError(), QStringLiteral("earlier text"));
    QCOMPARE(api->loggedIn(), nextSignIn);
    QCOMPARE(ApiTestAccess::uploadQueue(*api), queue);

    if (!nextSignIn)
        signInAs(QStringLiteral("Bert"));
    // The track then goes with the cookie of the account signed in now.
    api->uploadTrack(first);
    QCOMPARE(paths().last(), QStringLiteral("PUT /ride/track/save"));
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=TOK-Bert"));

    // Bert's account has its own bikes: the next ride waits for them. A
    // ride whose upload failed comes after those that waited already.
    api->uploadPending();
    QCOMPARE(paths().last(), QStringLiteral("GET /bikes"));
    answer(kBikes, kStadtrad);
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
    // For a ride upload, the first ride is either uploaded or failed and put behind, so second
    // goes; a track upload queued nothing, so uploadPending starts with the newest ride, first.
    QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, track ? first : second);
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=TOK-Bert"));
}

// What was on its way in the ended session keeps nothing of the next one
// waiting: the rides behind it in the queue go on, and so do those waiting
// for a bike list asked for before the sign-out. A ride still on its way
// is not sent again: its own answer settles it.
void TestApiUploads::endedSessionKeepsNoRideWaiting()
{
    const QString first = addRide("2024-05-03T08:00:00", "Stadtrad");
    const QString second = addRide("2024-05-02T08:00:00", "Stadtrad");
    const QString third = addRide("2024-05-01T08:00:00", "Stadtrad");
    openStore();
    signInAs(QStringLiteral("Anna"));
    api->uploadRide(third); // waits for the bike list
    QVERIFY(ApiTestAccess::bikesRequested(*api));
    QVERIFY(http->answerLatest(kBikes, 200, kStadtrad)); // the bike list of the sign-in
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
    // Third's save, on its way in the first session.
    const int thirdsUpload = http->requests.last().tag;
    api->uploadPending();
    // uploadPending sends first at once, because the list is already known.
    const int firstsUpload = http->requests.last().tag;
    QCOMPARE(ApiTestAccess::pending(*api).value(firstsUpload).context, first);
    // Puts third back at the front of the queue by hand, so the new session meets a ride that is
    // both queued and on its way.
    ApiTestAccess::uploadQueue(*api).prepend(third);

    // A sign-out, then a second account's sign-in, whose bike list is answered.
    api->logout();
    signInAs(QStringLiteral("Bert"));
    answer(kBikes, kStadtrad);
    // The bike list of Bert's sign-in goes on with the queue, past the ride
    // still on its way in Anna's session.
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
    const int secondsUpload = http->requests.last().tag;
    QCOMPARE(ApiTestAccess::pending(*api).value(secondsUpload).context, second);
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=TOK-Bert"));
    const int sent = http->requests.size();
    api->uploadRide(first); // on its way in Anna's session
    api->uploadRide(second); // on its way in this session
    QCOMPARE(http->requests.size(), sent);

    // Anna's late answers then only book their rides.
    http->answer(thirdsUpload, 200, savedRide(70));
    http->answer(firstsUpload, 200, savedRide(71));
    QCOMPARE(http->requests.size(), sent);
    // The late answers leave nothing queued.
    QVERIFY(ApiTestAccess::uploadQueue(*api).isEmpty());
    // Second's save fails, so it stays unuploaded and can go up again.
    http->fail(secondsUpload, QStringLiteral("No answer from the server"));

    // A bike list asked for before the sign-out keeps no ride waiting.
    api->logout();
    // A token set in the settings and then resume start a session with that token.
    settings->setToken(QStringLiteral("TOK-Carla"));
    api->resume();
    // The new session knows no bikes, so the ride asks for a list and waits on it.
    api->uploadRide(second);
    QCOMPARE(paths().last(), QStringLiteral("GET /bikes"));
    QVERIFY(ApiTestAccess::bikesRequested(*api));
    // That list is never answered; after the next resume it must not hold the ride back.
    api->logout();
    settings->setToken(QStringLiteral("TOK-Dora"));
    api->resume();
    const int beforeDora = http->requests.size();
    api->uploadRide(second);
    api->uploadRide(second); // one bike list at a time
    QCOMPARE(http->requests.size(), beforeDora + 1);
    QCOMPARE(paths().last(), QStringLiteral("GET /bikes"));
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=TOK-Dora"));
    answer(kBikes, kStadtrad);
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
    QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, second);
}

void TestApiUploads::olderTokenRefused_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("ride") << "ride";
    QTest::newRow("track") << "track";
    QTest::newRow("other") << "other";
}

// The service renewed the session's cookie while a request sent with the
// previous one was on its way, and refuses that request: it fails alone;
// the session goes on and no one is asked to sign in again.
void TestApiUploads::olderTokenRefused()
{
    QFETCH(QString, request);

    const QString id = addRide("2024-05-02T08:00:00", "Stadtrad", kTwoPoints);
    const QString next = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints);
    openStore();
    signInAs(QStringLiteral("Anna"));
    answer(kBikes, kStadtrad);
    // A ride save, a track upload, or some other request, each sent with the first token.
    if (request == QLatin1String("ride"))
        api->uploadPending();
    else if (request == QLatin1String("track"))
        api->uploadTrack(id);
    else
        api->fetchNews();
    const int oldTag = http->requests.last().tag;
    // fetchTimeline's trophies request is answered with a fw_login cookie, which renews the
    // session token to RENEWED.
    api->fetchTimeline();
    QVERIFY(http->answerLatest(QStringLiteral("/trophies"), 200, R"({"success":true,"data":[]})",
                               {{QStringLiteral("fw_login"), QStringLiteral("RENEWED")}}));
    QCOMPARE(ApiTestAccess::sessionToken(*api), QStringLiteral("RENEWED"));
    QSignalSpy uploaded(api, &Api::rideUploaded);
    QSignalSpy tracks(api, &Api::trackUploaded);
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    const int sent = http->requests.size();

    // The request sent with the older token is refused with 401.
    http->answer(oldTag, 401, QByteArray());

    const QString text = QStringLiteral("The server refused the request");
    // Still signed in, with the renewed token kept in the settings; the text is the general
    // refusal, not a request to sign in again.
    QVERIFY(api->loggedIn());
    QCOMPARE(settings->token(), QStringLiteral("RENEWED"));
    QCOMPARE(loggedIn.count(), 0);
    QCOMPARE(api->readLastError(), text);
    QCOMPARE(http->requests.size(), sent);
    // Only the refused request's own ride hears of it: a ride stays unuploaded with the next ride
    // queued but not sent, and a track ends in state 2.
    QCOMPARE(uploaded.count(), request == QLatin1String("ride") ? 1 : 0);
    QCOMPARE(tracks.count(), request == QLatin1String("track") ? 1 : 0);
    if (request == QLatin1String("ride")) {
        QCOMPARE(uploaded.at(0), (QVariantList{id, false, text}));
        QCOMPARE(store->ride(id).value("uploaded").toBool(), false);
        QCOMPARE(ApiTestAccess::uploadQueue(*api), QStringList{next});
    }
    if (request == QLatin1String("track")) {
        QCOMPARE(tracks.at(0), (QVariantList{id, false, text}));
        QCOMPARE(rideFile(id).value("trackState").toInt(), 2);
    }

    // A request with the running token that is refused ends the session.
    api->fetchCommunity();
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=RENEWED"));
    QVERIFY(http->answerLatest(QStringLiteral("/friends/getshareurl"), 401, QByteArray()));
    QVERIFY(!api->loggedIn());
    QCOMPARE(api->readLastError(), QStringLiteral("Please sign in again"));
}

void TestApiUploads::rideRemovedDuringUpload_data()
{
    QTest::addColumn<bool>("track"); // a track upload instead of the ride's
    QTest::addColumn<bool>("ok");

    QTest::newRow("ride accepted") << false << true;
    QTest::newRow("ride refused") << false << false;
    QTest::newRow("track accepted") << true << true;
    QTest::newRow("track refused") << true << false;
}

// The user removes a ride while it uploads and enters it again, under the
// same id. The new ride goes up at once, and the old one's answer touches
// it in no way.
void TestApiUploads::rideRemovedDuringUpload()
{
    QFETCH(bool, track);
    QFETCH(bool, ok);

    // The same start as the ride file, so addManual below yields the same id.
    const QDateTime start(QDate(2024, 5, 2), QTime(8, 0), Qt::UTC);
    const QString id = addRide("2024-05-02T08:00:00", "Stadtrad", kTwoPoints);
    const QString waiting = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints);
    openStore();
    signIn();
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    answer(kBikes, kStadtrad);
    if (track)
        api->uploadTrack(id);
    else
        api->uploadPending();
    const int oldTag = http->requests.last().tag;
    QCOMPARE(ApiTestAccess::pending(*api).value(oldTag).context, id);

    // Removes the ride that is on its way and enters a new one by hand under that id, titled Neu.
    QVERIFY(store->remove(id));
    QCOMPARE(store->addManual(start, 7.5, QStringLiteral("Neu"), QStringLiteral("Stadtrad"), QString()), id);
    ApiTestAccess::setLastError(*api, QStringLiteral("earlier text"));
    QSignalSpy uploaded(api, &Api::rideUploaded);
    QSignalSpy tracks(api, &Api::trackUploaded);
    QSignalSpy errors(api, &Api::lastErrorChanged);
    // The new ride goes up at once with a tag of its own, though the old save for that id is still
    // open.
    api->uploadRide(id);
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
    const int newTag = http->requests.last().tag;
    QVERIFY(newTag != oldTag);
    QCOMPARE(ApiTestAccess::pending(*api).value(newTag).context, id);
    const int sent = http->requests.size();

    const QByteArray outcome = ok ? savedRide(77) : QByteArray(R"({"success":false,"message":"Zu kurz"})");
    http->answer(oldTag, 200, outcome);
    // The service took a ride of the running session: the queue goes on,
    // as after any ride, with the ride that waits behind it.
    const bool queueMoves = ok && !track;
    QCOMPARE(http->requests.size(), queueMoves ? sent + 1 : sent);
    if (queueMoves) {
        QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
        QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, waiting);
    }
    const int sentAfterOld = http->requests.size();
    // The old answer emits nothing and changes neither lastError nor the new ride's file: not
    // uploaded, no remote id, track state 0, its own title.
    QCOMPARE(uploaded.count(), 0);
    QCOMPARE(tracks.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(rideFile(id).value("uploaded").toBool(), false);
    QCOMPARE(rideFile(id).value("remoteId").toLongLong(), 0LL);
    QCOMPARE(rideFile(id).value("trackState").toInt(), 0);
    QCOMPARE(rideFile(id).value("title").toString(), QStringLiteral("Neu"));

    // The new ride's own answer is its own, and the queue goes on with it
    // unless it went on already.
    http->answer(newTag, 200, savedRide(88));
    QCOMPARE(uploaded.count(), 1);
    QCOMPARE(uploaded.at(0), (QVariantList{id, true, QStringLiteral("Gespeichert")}));
    QCOMPARE(rideFile(id).value("remoteId").toLongLong(), 88LL);
    QCOMPARE(tracks.count(), 0); // entered by hand: no track
    // Worked cases: a track row queued nothing; an accepted old ride moved the queue already; only
    // a refused old ride leaves the waiting ride to go now.
    QCOMPARE(http->requests.size(), track || queueMoves ? sentAfterOld : sentAfterOld + 1);
    if (!track) {
        QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
        QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, waiting);
    }
}

void TestApiUploads::rideOnItsWayAcrossSessions_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("direct"); // uploadRide instead of uploadPending
    QTest::addColumn<bool>("ok");     // the ride's own answer

    // Four ways the session changes, times two ways of asking again, times two outcomes: 16 rows.
    for (const char *change : {"logout, same account", "logout, other account", "resume", "sign-in over"}) {
        for (const bool direct : {false, true}) {
            for (const bool ok : {true, false}) {
                QTest::newRow(qPrintable(QString::fromLatin1(change) + (direct ? ", uploadRide" : ", uploadPending")
                                         + (ok ? ", accepted" : ", failed")))
                    << QString::fromLatin1(change) << direct << ok;
            }
        }
    }
}

// The session changes while a ride goes up: neither the next session's
// queue nor an explicit upload sends it again before its answer settles
// it. A failed one is sent at the next request.
void TestApiUploads::rideOnItsWayAcrossSessions()
{
    QFETCH(QString, change);
    QFETCH(bool, direct);
    QFETCH(bool, ok);

    const QString id = addRide("2024-05-01T08:00:00", "Stadtrad");
    openStore();
    signInAs(QStringLiteral("Anna"));
    answer(kBikes, kStadtrad);
    api->uploadRide(id);
    const int annasUpload = http->requests.last().tag;
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));

    // The token the session should hold after the change; only signing in again as the same
    // account keeps the first token.
    QString token = QStringLiteral("TOK-Bert");
    // A logout and then a sign-in as the same or another account, a resume with a new token, or a
    // sign-in over the running session without a logout.
    if (change.startsWith(QLatin1String("logout")))
        api->logout();
    if (change == QLatin1String("logout, same account")) {
        signInAs(QStringLiteral("Anna"));
        token = QStringLiteral("TOK-Anna");
    } else if (change == QLatin1String("resume")) {
        settings->setToken(token);
        api->resume();
    } else {
        signInAs(QStringLiteral("Bert"));
    }
    http->answerLatest(kBikes, 200, kStadtrad); // the sign-in's bike list, where there is one
    QCOMPARE(ApiTestAccess::sessionToken(*api), token);
    // Asks for the ride again in the way this row tests; saves counts every ride save sent so far.
    const auto sendAgain = [&] {
        if (direct)
            api->uploadRide(id);
        else
            api->uploadPending();
    };
    const auto saves = [&] { return paths().filter(QStringLiteral("POST /ride/save")).size(); };

    // Asked twice while the first save is still open: no second save goes out.
    sendAgain();
    sendAgain();
    QCOMPARE(saves(), 1);

    // The late answer emits rideUploaded once and sets uploaded by its outcome, without sending
    // anything.
    QSignalSpy uploaded(api, &Api::rideUploaded);
    if (ok)
        http->answer(annasUpload, 200, savedRide(77));
    else
        http->fail(annasUpload, QStringLiteral("No answer from the server"));
    QCOMPARE(uploaded.count(), 1);
    QCOMPARE(store->ride(id).value("uploaded").toBool(), ok);
    QCOMPARE(saves(), 1);

    // Settled: a failed ride goes up at the next request, in this session.
    sendAgain();
    http->answerLatest(kBikes, 200, kStadtrad); // a resumed account's bike list comes first
    const bool again = !ok || direct; // an explicit upload sends an uploaded ride again
    QCOMPARE(saves(), again ? 2 : 1);
    // The repeat carries the current session's cookie.
    if (again)
        QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=") + token);
}

void TestApiUploads::signInHandlersBelongToNewSession_data()
{
    QTest::addColumn<QString>("body");   // the answer's own token, if any
    QTest::addColumn<QString>("cookie"); // its "fw_login" cookie, if any
    QTest::addColumn<QString>("token");

    // The body's token wins when both are present; the cookie counts only when it comes alone.
    QTest::newRow("cookie and body alike") << "TOK-1" << "TOK-1" << "TOK-1";
    QTest::newRow("cookie and body differ") << "TOK-1" << "TOK-2" << "TOK-1";
    QTest::newRow("cookie alone") << "" << "TOK-2" << "TOK-2";
    QTest::newRow("body alone") << "TOK-1" << "" << "TOK-1";
}

// A scene that loads the friends and uploads waiting rides when the sign-in
// is heard of: all of it belongs to the new session, however the answer
// brought its token, and the automatically uploaded ride sends its track.
void TestApiUploads::signInHandlersBelongToNewSession()
{
    QFETCH(QString, body);
    QFETCH(QString, cookie);
    QFETCH(QString, token);

    const QString id = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints);
    openStore();
    // A scene's handler that, on each sign-in, loads the community and uploads the waiting rides.
    connect(api, &Api::loggedInChanged, this, [this] {
        if (api->loggedIn()) {
            api->fetchCommunity();
            api->uploadPending();
        }
    });
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
    // The answer carries the token in a fw_login cookie, in the body, or both; without a body
    // token the data is an empty object.
    QList<QPair<QString, QString>> cookies;
    if (!cookie.isEmpty())
        cookies << qMakePair(QStringLiteral("fw_login"), cookie);
    const QByteArray data = body.isEmpty() ? QByteArray("{}") : R"({"api_token":")" + body.toUtf8() + "\"}";
    QVERIFY(http->answerLatest(QStringLiteral("/login"), 200, R"({"success":true,"data":)" + data + "}", cookies));
    QCOMPARE(ApiTestAccess::sessionToken(*api), token);
    QCOMPARE(loggedIn.count(), 1);

    // The friends answer lands in the new session, so readFriends shows it.
    answer(QStringLiteral("/friends"), R"({"success":true,"data":[{"id":7}]})");
    QCOMPARE(api->readFriends().size(), 1);
    answer(kBikes, kStadtrad);
    // The ride sent by the handler's uploadPending goes with the new token.
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=") + token);
    QSignalSpy tracks(api, &Api::trackUploaded);
    // Its accepted save sends its track next, still in the new session.
    answer(kRideSave, savedRide(77));
    QCOMPARE(paths().last(), QStringLiteral("PUT /ride/track/save"));
    answer(kTrackSave, R"({"success":true,"message":"Strecke","data":{}})");
    QCOMPARE(tracks.count(), 1);
    QCOMPARE(rideFile(id).value("trackState").toInt(), 1);
}

void TestApiUploads::sameTokenKeepsSession_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("resume") << "resume";
    QTest::newRow("sign-in, token in the body") << "body";
    QTest::newRow("sign-in, token as cookie") << "cookie";
}

// A sign-in or resume that gives the token the session holds keeps the
// session: the ride on its way is followed by its track.
void TestApiUploads::sameTokenKeepsSession()
{
    QFETCH(QString, how);

    const QString id = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints);
    openStore();
    signInAs(QStringLiteral("Anna"));
    answer(kBikes, kStadtrad);
    // The ride's save stays open while the session is renewed.
    api->uploadRide(id);
    QSignalSpy loggedIn(api, &Api::loggedInChanged);
    QSignalSpy bikes(api, &Api::bikesChanged);

    if (how == QLatin1String("resume")) {
        api->resume();
        QCOMPARE(loggedIn.count(), 1); // resume always tells
        // resume asks for the person record, answered here.
        answer(QStringLiteral("/person"), R"({"success":true,"data":{"firstName":"Anna"}})");
    } else {
        api->login(QStringLiteral("Anna"), QStringLiteral("pw"));
        if (how == QLatin1String("body"))
            answer(QStringLiteral("/login"), R"({"success":true,"data":{"api_token":"TOK-Anna"}})");
        else
            QVERIFY(http->answerLatest(QStringLiteral("/login"), 200, R"({"success":true,"data":{}})",
                                       {{QStringLiteral("fw_login"), QStringLiteral("TOK-Anna")}}));
        // A sign-in that brings the token already held, in the body or as a cookie, emits no
        // loggedInChanged.
        QCOMPARE(loggedIn.count(), 0);
    }
    // The bike list is kept, and bikesChanged does not fire.
    QCOMPARE(bikes.count(), 0);
    QCOMPARE(api->readBikes(), (QStringList{"Stadtrad", "Renner"}));

    // The save's answer is followed by the track in the same session.
    answer(kRideSave, savedRide(77));
    QCOMPARE(paths().last(), QStringLiteral("PUT /ride/track/save"));
    QCOMPARE(http->requests.last().header(QStringLiteral("Cookie")), QStringLiteral("fw_login=TOK-Anna"));
    answer(kTrackSave, R"({"success":true,"message":"Strecke","data":{}})");
    QCOMPARE(rideFile(id).value("trackState").toInt(), 1);
}

void TestApiUploads::logoutFromOutcomeHandler_data()
{
    QTest::addColumn<QString>("on"); // the signal whose handler signs out
    QTest::addColumn<bool>("immediate"); // the track fails inside its send
    QTest::newRow("on bikesChanged") << "bikesChanged" << false;
    QTest::newRow("on rideUploaded") << "rideUploaded" << false;
    QTest::newRow("on trackUploaded") << "trackUploaded" << true;
}

// A scene that signs out when it hears of the bike list or of an upload:
// nothing more goes out, the rides still waiting stay waiting for the next
// session, and no ride hears "Not signed in".
void TestApiUploads::logoutFromOutcomeHandler()
{
    QFETCH(QString, on);
    QFETCH(bool, immediate);
    const bool onBikes = on == QLatin1String("bikesChanged");
    const bool onTrack = on == QLatin1String("trackUploaded");

    const QString first = addRide("2024-05-02T08:00:00", "Stadtrad", kTwoPoints);
    const QString second = addRide("2024-05-01T08:00:00", "Stadtrad", kTwoPoints);
    openStore();
    signInAs(QStringLiteral("Anna"));
    // When the handler listens for the bike list, the list stays unknown and both rides wait for
    // it; otherwise the first goes up and the second waits.
    if (!onBikes)
        answer(kBikes, kStadtrad);
    api->uploadPending();
    const QStringList waiting = onBikes ? QStringList{first, second} : QStringList{second};
    QCOMPARE(ApiTestAccess::uploadQueue(*api), waiting);
    QSignalSpy uploaded(api, &Api::rideUploaded);
    QSignalSpy tracks(api, &Api::trackUploaded);
    // logout itself emits bikesChanged.
    const auto signOut = [this] {
        if (api->loggedIn())
            api->logout();
    };
    // The handler has api as its context, so in this thread it runs directly inside the emitting
    // call.
    if (onBikes)
        connect(api, &Api::bikesChanged, api, signOut);
    else if (onTrack)
        connect(api, &Api::trackUploaded, api, signOut);
    else
        connect(api, &Api::rideUploaded, api, signOut);
    const int sent = http->requests.size();

    // In immediate mode the queued failure makes the track fail inside its own send, so the
    // track's failure and the sign-out it sets off happen within the save's answer.
    if (immediate) {
        http->immediate = true;
        http->queueFailure(QStringLiteral("No answer from the server"));
    }
    if (onBikes)
        answer(kBikes, kStadtrad);
    else
        answer(kRideSave, savedRide(77));

    // After the sign-out nothing more goes out except the track that failed inside its send; the
    // waiting rides stay queued and unuploaded, and only the accepted first ride is told, never
    // with "Not signed in".
    QVERIFY(!api->loggedIn());
    QCOMPARE(uploaded.count(), onBikes ? 0 : 1);
    if (!onBikes)
        QCOMPARE(uploaded.at(0), (QVariantList{first, true, QStringLiteral("Gespeichert")}));
    QCOMPARE(tracks.count(), onTrack ? 1 : 0);
    QCOMPARE(http->requests.size(), onTrack ? sent + 1 : sent);
    QCOMPARE(rideFile(first).value("trackState").toInt(), onTrack ? 2 : 0);
    QCOMPARE(ApiTestAccess::uploadQueue(*api), waiting);
    QVERIFY(!store->ride(second).value("uploaded").toBool());
}

// A ride removed while it waits in the queue: the queue goes on past it.
void TestApiUploads::removedRideSkippedInQueue()
{
    const QStringList ids{addRide("2024-05-03T08:00:00", "Stadtrad"), addRide("2024-05-02T08:00:00", "Stadtrad"),
                          addRide("2024-05-01T08:00:00", "Stadtrad")};
    openStore();
    signIn();
    ApiTestAccess::sendJson(*api, RequestKind::Bikes, QStringLiteral("GET"), kBikes, {});
    answer(kBikes, kStadtrad);
    // The newest goes up; the other two wait.
    api->uploadPending();
    QCOMPARE(ApiTestAccess::uploadQueue(*api), (QStringList{ids.at(1), ids.at(2)}));
    // The middle ride is removed while it waits.
    QVERIFY(store->remove(ids.at(1)));
    QSignalSpy uploaded(api, &Api::rideUploaded);

    // The first ride's answer moves the queue past the removed ride to the oldest.
    answer(kRideSave, savedRide(70));
    QCOMPARE(paths().last(), QStringLiteral("POST /ride/save"));
    QCOMPARE(ApiTestAccess::pending(*api).value(http->requests.last().tag).context, ids.at(2));
    answer(kRideSave, savedRide(72));
    // Two signals, for the first and the oldest ride; the removed ride hears nothing.
    QCOMPARE(uploaded.count(), 2);
    QCOMPARE(uploaded.at(1), (QVariantList{ids.at(2), true, QStringLiteral("Gespeichert")}));
    QVERIFY(ApiTestAccess::uploadQueue(*api).isEmpty());
}

VANTEL_TEST_CORE_MAIN(TestApiUploads)
#include "tst_apiuploads.moc"
