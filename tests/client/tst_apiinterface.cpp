/*
 * Pins down the public face of Api as seen through Qt's meta-object system: the exact property,
 * signal and slot signatures in declaration order, their counts and index layout, and the signals
 * and slot of the Http transports. MetaDescribe turns each meta-object into comparable text lines.
 * Other tests build an Api over a RecordingHttp and check that no property can be written or
 * reset, that a fresh object has empty defaults without sending anything, and that an
 * "app_too_old" reply sets lastError without emitting appTooOld. The RequestKind names and values
 * and the utcText format are fixed as well.
 */
#include "api.h"
#include "apitestaccess.h"
#include "metadescribe.h"
#include "processhttp.h"
#include "recordinghttp.h"
#include "settings.h"
#include "testmain.h"
#include "utctext.h"

#include <QtTest>

// The scene reaches the client only through these names, types, parameter
// names and indexes; a change here breaks it.
class TestApiInterface : public QObject
{
    Q_OBJECT

private slots:
    void members_data();
    void members();
    void counts();
    void transportsHaveOnlyTheirSignalsAndSlot();
    void readOnlyProperties();
    void freshState_data();
    void freshState();
    void appTooOldNeverFires();
    void requestKinds();
    void utcTexts_data();
    void utcTexts();
};

void TestApiInterface::members_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");

    // Order matters: the lists are compared as a whole, so moving a declaration fails the test
    // just as renaming one does.
    QTest::newRow("properties") << QStringLiteral("properties") << QStringList{
        "property bool loggedIn notify loggedInChanged",
        "property bool busy notify busyChanged",
        "property QString displayName notify personChanged",
        "property QString lastError notify lastErrorChanged",
        "property QStringList bikes notify bikesChanged",
        "property QVariantList bikeList notify bikesChanged",
        "property QVariantList friends notify communityChanged",
        "property QVariantList organisations notify communityChanged",
        "property QVariantList foundOrganisations notify organisationSearchChanged",
        "property bool searchingOrganisations notify organisationSearchChanged",
        "property QString shareUrl notify communityChanged",
        "property QVariantList foundPeople notify searchChanged",
        "property bool searching notify searchChanged",
        "property QVariantMap dashboard notify dashboardChanged",
        "property QVariantList openChallenges notify challengesChanged",
        "property QVariantList myChallenges notify challengesChanged",
        "property QVariantList goals notify goalsChanged",
        "property QVariantList goalTemplates notify goalsChanged",
        "property QVariantMap person notify personChanged",
        "property QVariantList news notify newsChanged",
        "property QVariantList sponsors notify newsChanged",
        "property QVariantList notifications notify newsChanged",
        "property QVariantMap yearStats notify dashboardChanged",
        "property QVariantList months notify dashboardChanged",
        "property QVariantList timeline notify timelineChanged",
        "property QVariantList journeyLogs notify journeyLogsChanged",
        "property qlonglong journeyChallenge notify journeyLogsChanged",
        "property QVariantList poiRoutes notify poisChanged",
        "property QVariantList pois notify poisChanged",
        "property QString poiMessage notify poisChanged",
        "property QVariantList trophies notify timelineChanged",
    };

    QTest::newRow("signals") << QStringLiteral("signals") << QStringList{
        "signal loggedInChanged()",
        "signal busyChanged()",
        "signal personChanged()",
        "signal lastErrorChanged()",
        "signal bikesChanged()",
        "signal communityChanged()",
        "signal searchChanged()",
        "signal organisationSearchChanged()",
        "signal timelineChanged()",
        "signal journeyLogsChanged()",
        "signal poisChanged()",
        "signal challengesChanged()",
        "signal newsChanged()",
        "signal goalsChanged()",
        "signal dashboardChanged()",
        "signal rideUploaded(QString rideId, bool ok, QString message)",
        "signal trackUploaded(QString rideId, bool ok, QString message)",
        "signal appTooOld(QString minimumVersion)",
    };

    // Private slots are kept in this list; only signals are split off.
    QTest::newRow("slots") << QStringLiteral("slots") << QStringList{
        "slot login(QString user, QString password)",
        "slot logout()",
        "slot resume()",
        "slot uploadRide(QString rideId)",
        "slot uploadPending()",
        "slot refresh()",
        "slot saveBike(QVariantMap bike)",
        "slot deleteBike(qlonglong bikeId)",
        "slot fetchCommunity()",
        "slot searchOrganisations(QString text, QString art)",
        "slot setPreferredOrganisations(QVariantList ids)",
        "slot addOrganisation(qlonglong id)",
        "slot removeOrganisation(qlonglong id)",
        "slot bool ridesFor(qlonglong id)",
        "slot fetchTimeline()",
        "slot fetchChallenges()",
        "slot joinChallenge(qlonglong challengeId)",
        "slot leaveChallenge(qlonglong challengeId)",
        "slot fetchJourneyLogs(qlonglong challengeId)",
        "slot saveCyclingDays(qlonglong challengeId, QStringList dates, bool countDay)",
        "slot deleteCyclingDays(qlonglong challengeId, QStringList dates)",
        "slot addCyclingDay(qlonglong challengeId, QDate day)",
        "slot QVariantList monthGrid(int year, int month)",
        "slot int loggedDayCount()",
        "slot bool dayIsLogged(QString date)",
        "slot fetchPois(qlonglong challengeId)",
        "slot collectHere(double latitude, double longitude)",
        "slot markPoiFound(qlonglong poiId)",
        "slot double metresBetween(double lat1, double lon1, double lat2, double lon2)",
        "slot fetchGoals()",
        "slot saveGoal(QString name, QString beschreibung, double kilometer, QDate von, QDate bis, qlonglong goalId)",
        "slot deleteGoal(qlonglong goalId)",
        "slot selectGoal(qlonglong goalId, bool dabei)",
        "slot updatePerson(QVariantMap felder)",
        "slot setVisibleForFriends(bool sichtbar)",
        "slot uploadTrack(QString rideId)",
        "slot updateRemoteRide(qlonglong remoteId, QVariantMap felder)",
        "slot deleteRemoteRide(qlonglong remoteId)",
        "slot fetchNews()",
        "slot searchFriends(QString text)",
        "slot requestFriend(qlonglong friendId)",
        "slot acceptFriend(qlonglong friendId)",
        "slot declineFriend(qlonglong friendId)",
        "slot removeFriend(qlonglong friendId)",
        "private slot replyFinished(int tag, int status, QByteArray body, QString error)",
        "private slot cookieReceived(QString name, QString value)",
    };
}

void TestApiInterface::members()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    const QMetaObject &meta = Api::staticMetaObject;
    QStringList actual;
    // Properties are compared directly; for methods, "signals" keeps the lines that start with
    // "signal " and every other kind keeps all the rest.
    if (kind == QLatin1String("properties")) {
        actual = MetaDescribe::properties(meta);
    } else {
        const QStringList methods = MetaDescribe::methods(meta);
        const QString prefix = kind == QLatin1String("signals") ? QStringLiteral("signal ") : QString();
        for (const QString &m : methods) {
            if (prefix.isEmpty() ? !m.startsWith(QLatin1String("signal ")) : m.startsWith(prefix))
                actual << m;
        }
    }
    QCOMPARE(actual, expected);
}

void TestApiInterface::counts()
{
    const QMetaObject &meta = Api::staticMetaObject;
    QCOMPARE(QByteArray(meta.className()), QByteArray("Api"));
    QCOMPARE(meta.superClass(), &QObject::staticMetaObject);
    // 64 is 18 signals plus 46 slots, and 31 matches the property list above; the offsets leave
    // out what QObject itself declares.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 64);
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 31);
    QCOMPARE(meta.classInfoCount() - meta.classInfoOffset(), 0);
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 0);
    QCOMPARE(meta.constructorCount(), 0);
    // Signals first, slots from index 18 on.
    QCOMPARE(meta.method(meta.methodOffset() + 17).methodType(), QMetaMethod::Signal);
    QCOMPARE(meta.method(meta.methodOffset() + 18).methodType(), QMetaMethod::Slot);
}

void TestApiInterface::transportsHaveOnlyTheirSignalsAndSlot()
{
    // The base transport only declares the two signals that Api listens to, and it has no
    // properties.
    QCOMPARE(MetaDescribe::methods(Http::staticMetaObject),
             (QStringList{"signal finished(int tag, int status, QByteArray body, QString error)",
                          "signal cookie(QString name, QString value)"}));
    QCOMPARE(MetaDescribe::properties(Http::staticMetaObject), QStringList());
    QCOMPARE(ProcessHttp::staticMetaObject.superClass(), &Http::staticMetaObject);
    // ProcessHttp adds only its private slot, which is connected to a process finishing.
    QCOMPARE(MetaDescribe::methods(ProcessHttp::staticMetaObject),
             QStringList{"private slot processFinished(int code, QProcess::ExitStatus status)"});
}

void TestApiInterface::readOnlyProperties()
{
    Settings settings;
    Api api(new RecordingHttp, &settings, nullptr);
    const QMetaObject &meta = Api::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty p = meta.property(i);
        // Writing back the value just read must fail, which shows the property has no WRITE
        // accessor; a property that has one would accept its own value.
        const QVariant before = p.read(&api);
        QVERIFY2(!p.write(&api, before), p.name());
        QVERIFY2(!p.isResettable(), p.name());
    }
}

void TestApiInterface::freshState_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("loggedIn") << "loggedIn" << QVariant(false);
    QTest::newRow("busy") << "busy" << QVariant(false);
    QTest::newRow("lastError") << "lastError" << QVariant(QString());
    QTest::newRow("searching") << "searching" << QVariant(false);
    QTest::newRow("searchingOrganisations") << "searchingOrganisations" << QVariant(false);
    QTest::newRow("journeyChallenge") << "journeyChallenge" << QVariant(qlonglong(0));
    QTest::newRow("bikes") << "bikes" << QVariant(QStringList());
    QTest::newRow("dashboard") << "dashboard" << QVariant(QVariantMap());
    QTest::newRow("pois") << "pois" << QVariant(QVariantList());
    QTest::newRow("poiMessage") << "poiMessage" << QVariant(QString());
}

void TestApiInterface::freshState()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    Settings settings;
    auto *http = new RecordingHttp;
    Api api(http, &settings, nullptr);
    // Each row builds its own Api with a fresh Settings, so the values are the defaults of a new
    // object.
    QCOMPARE(api.property(qPrintable(name)), value);
    QVERIFY(http->requests.isEmpty()); // reading never sends
    int count = -1;
    // The call is made by name through the meta-object, the same way the scene calls it, and no
    // days are counted before any data is loaded.
    QVERIFY(QMetaObject::invokeMethod(&api, "loggedDayCount", Q_RETURN_ARG(int, count)));
    QCOMPARE(count, 0);
}

void TestApiInterface::appTooOldNeverFires()
{
    Settings settings;
    auto *http = new RecordingHttp;
    Api api(http, &settings, nullptr);
    // The spy is string-based, and isValid confirms that the signal exists with this signature.
    QSignalSpy tooOld(&api, SIGNAL(appTooOld(QString)));
    QVERIFY(tooOld.isValid());
    // The checks follow sendJson directly with no event loop, so they rely on the queued reply
    // being delivered during the call.
    http->immediate = true;
    http->queueReply(200, R"({"success":false,"message":"update","error":"app_too_old","minimumVersion":"99"})");
    ApiTestAccess::sendJson(api, RequestKind::Person, QStringLiteral("GET"), QStringLiteral("/person"), {});
    // lastError takes the reply's message text and not its error code.
    QCOMPARE(api.property("lastError").toString(), QStringLiteral("update"));
    QCOMPARE(tooOld.count(), 0);
}

void TestApiInterface::requestKinds()
{
    // The log names every kind by these words, values 0 to 32 in this order.
    const QStringList names{
        "Login", "Person", "Bikes", "Dashboard", "RideSave", "TrackSave", "BikeSave", "BikeDelete",
        "Friends", "Organisations", "ShareUrl", "Timeline", "Trophies", "Search", "FriendAction",
        "Challenges", "ChallengeAction", "CyclingDay", "PersonUpdate", "RideUpdate", "RideDelete",
        "News", "Sponsors", "Notifications", "Goals", "GoalAction", "JourneyLogs", "JourneyLogAction",
        "Pois", "PoiCollect", "PoiFound", "OrganisationSearch", "OrganisationSave"};
    QCOMPARE(kRequestKindCount, 33);
    QStringList actual;
    // Every value from 0 up to the count must map to the name at the same position in the list.
    for (int i = 0; i < kRequestKindCount; ++i)
        actual << requestKindName(RequestKind(i));
    QCOMPARE(actual, names);
    // Two values are checked in the middle, which catches an enumerator inserted or removed before
    // them.
    QCOMPARE(int(RequestKind::CyclingDay), 17);
    QCOMPARE(int(RequestKind::PoiFound), 30);
    // A default PendingRequest has kind Login, an empty context and challenge id 0.
    const PendingRequest fresh;
    QCOMPARE(fresh.kind, RequestKind::Login);
    QCOMPARE(fresh.context, QString());
    QCOMPARE(fresh.challengeId, qint64(0));
}

void TestApiInterface::utcTexts_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");

    // Milliseconds are cut off and not rounded: 08:00:05.999 prints as 08:00:05.
    QTest::newRow("UTC") << QDateTime(QDate(2024, 5, 1), QTime(8, 0, 5, 999), Qt::UTC)
                         << QStringLiteral("2024-05-01 08:00:05");
    // The offset is 7200 seconds: 01:30 at UTC+2 is 23:30 on the previous day in UTC.
    QTest::newRow("two hours ahead, day before in UTC")
        << QDateTime(QDate(2024, 5, 1), QTime(1, 30), Qt::OffsetFromUTC, 7200) << QStringLiteral("2024-04-30 23:30:00");
    // An invalid time gives an empty string.
    QTest::newRow("invalid") << QDateTime() << QString();
}

void TestApiInterface::utcTexts()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(utcText(time), text);
}

VANTEL_TEST_MAIN(TestApiInterface)

#include "tst_apiinterface.moc"
