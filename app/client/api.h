#ifndef API_H
#define API_H

#include "requestkind.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>

class Http;
class RideStore;
class Settings;

// The web-service client that the scene drives. Every request goes out
// through send() and comes back through replyFinished(); each request
// family keeps its slots and answer handlers in a file of its own:
//   api.cpp           the frame: construction, property reads, send path, replies
//   requestlog.cpp    the request log "verlauf.log"
//   apisession.cpp    sign-in, session, person
//   apiuploads.cpp    bikes, ride and track upload, remote ride changes
//   apidashboard.cpp  dashboard, timeline, news
//   apicommunity.cpp  friends and organisations
//   apichallenges.cpp challenges, cycling days, month grid
//   apipois.cpp       places along challenge routes
//   apigoals.cpp      goals
class Api : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY personChanged)
    Q_PROPERTY(QString lastError READ readLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QStringList bikes READ readBikes NOTIFY bikesChanged)
    Q_PROPERTY(QVariantList bikeList READ readBikeList NOTIFY bikesChanged)
    Q_PROPERTY(QVariantList friends READ readFriends NOTIFY communityChanged)
    Q_PROPERTY(QVariantList organisations READ readOrganisations NOTIFY communityChanged)
    Q_PROPERTY(QVariantList foundOrganisations READ readFoundOrganisations NOTIFY organisationSearchChanged)
    Q_PROPERTY(bool searchingOrganisations READ readSearchingOrganisations NOTIFY organisationSearchChanged)
    Q_PROPERTY(QString shareUrl READ readShareUrl NOTIFY communityChanged)
    Q_PROPERTY(QVariantList foundPeople READ readFoundPeople NOTIFY searchChanged)
    Q_PROPERTY(bool searching READ readSearching NOTIFY searchChanged)
    Q_PROPERTY(QVariantMap dashboard READ readDashboard NOTIFY dashboardChanged)
    Q_PROPERTY(QVariantList openChallenges READ readOpenChallenges NOTIFY challengesChanged)
    Q_PROPERTY(QVariantList myChallenges READ readMyChallenges NOTIFY challengesChanged)
    Q_PROPERTY(QVariantList goals READ readGoals NOTIFY goalsChanged)
    Q_PROPERTY(QVariantList goalTemplates READ readGoalTemplates NOTIFY goalsChanged)
    Q_PROPERTY(QVariantMap person READ readPerson NOTIFY personChanged)
    Q_PROPERTY(QVariantList news READ readNews NOTIFY newsChanged)
    Q_PROPERTY(QVariantList sponsors READ readSponsors NOTIFY newsChanged)
    Q_PROPERTY(QVariantList notifications READ readNotifications NOTIFY newsChanged)
    Q_PROPERTY(QVariantMap yearStats READ readYearStats NOTIFY dashboardChanged)
    Q_PROPERTY(QVariantList months READ readMonths NOTIFY dashboardChanged)
    Q_PROPERTY(QVariantList timeline READ readTimeline NOTIFY timelineChanged)
    Q_PROPERTY(QVariantList journeyLogs READ readJourneyLogs NOTIFY journeyLogsChanged)
    Q_PROPERTY(qlonglong journeyChallenge READ readJourneyChallenge NOTIFY journeyLogsChanged)
    Q_PROPERTY(QVariantList poiRoutes READ readPoiRoutes NOTIFY poisChanged)
    Q_PROPERTY(QVariantList pois READ readPois NOTIFY poisChanged)
    Q_PROPERTY(QString poiMessage READ readPoiMessage NOTIFY poisChanged)
    Q_PROPERTY(QVariantList trophies READ readTrophies NOTIFY timelineChanged)

public:
    // The app's client: runs the fetch helper for every request.
    explicit Api(Settings *settings, RideStore *rideStore, QObject *parent = nullptr);
    // With a transport of the caller's choice, which the client takes over.
    Api(Http *transport, Settings *settings, RideStore *rideStore, QObject *parent = nullptr);
    ~Api() override;

    // Property reads.
    bool loggedIn() const;
    bool busy() const;
    QString displayName() const;
    QString readLastError() const { return lastError; }
    QStringList readBikes() const { return bikes; }
    QVariantList readBikeList() const { return bikeList; }
    QVariantList readFriends() const { return friends; }
    QVariantList readOrganisations() const { return organisations; }
    QVariantList readFoundOrganisations() const { return foundOrganisations; }
    bool readSearchingOrganisations() const { return searchingOrganisations; }
    QString readShareUrl() const { return shareUrl; }
    QVariantList readFoundPeople() const { return foundPeople; }
    bool readSearching() const { return searching; }
    QVariantMap readDashboard() const { return dashboard; }
    QVariantList readOpenChallenges() const { return openChallenges; }
    QVariantList readMyChallenges() const { return myChallenges; }
    QVariantList readGoals() const { return goals; }
    QVariantList readGoalTemplates() const { return goalTemplates; }
    QVariantMap readPerson() const { return person; }
    QVariantList readNews() const { return news; }
    QVariantList readSponsors() const { return sponsors; }
    QVariantList readNotifications() const { return notifications; }
    QVariantMap readYearStats() const { return yearStats; }
    QVariantList readMonths() const { return months; }
    QVariantList readTimeline() const { return timeline; }
    QVariantList readJourneyLogs() const { return journeyLogs; }
    qlonglong readJourneyChallenge() const { return journeyChallenge; }
    QVariantList readPoiRoutes() const { return poiRoutes; }
    QVariantList readPois() const { return pois; }
    QString readPoiMessage() const { return poiMessage; }
    QVariantList readTrophies() const { return trophies; }

signals:
    void loggedInChanged();
    void busyChanged();
    void personChanged();
    void lastErrorChanged();
    void bikesChanged();
    void communityChanged();
    void searchChanged();
    void organisationSearchChanged();
    void timelineChanged();
    void journeyLogsChanged();
    void poisChanged();
    void challengesChanged();
    void newsChanged();
    void goalsChanged();
    void dashboardChanged();
    void rideUploaded(const QString &rideId, bool ok, const QString &message);
    void trackUploaded(const QString &rideId, bool ok, const QString &message);
    void appTooOld(const QString &minimumVersion); // never emitted

public slots:
    void login(const QString &user, const QString &password);
    void logout();
    void resume();
    void uploadRide(const QString &rideId);
    void uploadPending();
    void refresh();
    void saveBike(const QVariantMap &bike);
    void deleteBike(qlonglong bikeId);
    void fetchCommunity();
    void searchOrganisations(const QString &text, const QString &art);
    void setPreferredOrganisations(const QVariantList &ids);
    void addOrganisation(qlonglong id);
    void removeOrganisation(qlonglong id);
    bool ridesFor(qlonglong id);
    void fetchTimeline();
    void fetchChallenges();
    void joinChallenge(qlonglong challengeId);
    void leaveChallenge(qlonglong challengeId);
    void fetchJourneyLogs(qlonglong challengeId);
    void saveCyclingDays(qlonglong challengeId, const QStringList &dates, bool countDay);
    void deleteCyclingDays(qlonglong challengeId, const QStringList &dates);
    void addCyclingDay(qlonglong challengeId, const QDate &day);
    QVariantList monthGrid(int year, int month);
    int loggedDayCount();
    bool dayIsLogged(const QString &date);
    void fetchPois(qlonglong challengeId);
    void collectHere(double latitude, double longitude);
    void markPoiFound(qlonglong poiId);
    double metresBetween(double lat1, double lon1, double lat2, double lon2);
    void fetchGoals();
    void saveGoal(const QString &name, const QString &beschreibung, double kilometer, const QDate &von,
                  const QDate &bis, qlonglong goalId);
    void deleteGoal(qlonglong goalId);
    void selectGoal(qlonglong goalId, bool dabei);
    void updatePerson(const QVariantMap &felder);
    void setVisibleForFriends(bool sichtbar);
    void uploadTrack(const QString &rideId);
    void updateRemoteRide(qlonglong remoteId, const QVariantMap &felder);
    void deleteRemoteRide(qlonglong remoteId);
    void fetchNews();
    void searchFriends(const QString &text);
    void requestFriend(qlonglong friendId);
    void acceptFriend(qlonglong friendId);
    void declineFriend(qlonglong friendId);
    void removeFriend(qlonglong friendId);

private slots:
    void replyFinished(int tag, int status, const QByteArray &body, const QString &error);
    void cookieReceived(const QString &name, const QString &value);

private:
    friend struct ApiTestAccess; // tests/client/apitestaccess.h

    // The send path (api.cpp). An answer may be handled before these
    // return (a missing helper), so set what the answer reads first.
    void send(RequestKind kind, const QString &method, const QString &path, const QByteArray &body,
              const QString &context = QString(), qint64 challengeId = 0);
    // No body for an empty map.
    void sendJson(RequestKind kind, const QString &method, const QString &path, const QVariantMap &body,
                  const QString &context = QString(), qint64 challengeId = 0);
    // Always a body; an empty list is "[]".
    void sendJsonList(RequestKind kind, const QString &method, const QString &path, const QVariantList &body,
                      const QString &context = QString());
    // A GET without body.
    void sendGet(RequestKind kind, const QString &path, qint64 challengeId = 0);

    // The reply frame (api.cpp).
    void handleAnswer(const PendingRequest &entry, int status, const QByteArray &body, const QString &error);
    void dispatchReply(const PendingRequest &entry, const QVariantMap &answer);
    QString refusalText(const QVariantMap &answer) const;
    // A failed request: a live one sets lastError and settles as below, any
    // other settles as an ended session's answer.
    void fail(const PendingRequest &entry, const QString &text, bool live);
    // What a failed request of the running session ends: a ride or track
    // upload, a search.
    void settleFailure(const PendingRequest &entry, const QString &text);
    // The answer of a request that is no longer live: its ride's own
    // bookkeeping, and a search it ran ends; nothing else.
    void settleEnded(const PendingRequest &entry, bool ok, const QString &text, qlonglong remoteId);
    // Ends a search; a failed one of the running session drops its results.
    void endSearch(RequestKind kind, bool dropResults);
    void setLastError(const QString &text);
    void appendHistory(const QString &line); // requestlog.cpp

    // Lenient reads of an answer: the value itself when it has that shape,
    // else empty.
    static QVariantList asList(const QVariant &value);
    static QVariantMap asMap(const QVariant &value);
    // The first candidate that is a non-empty list, tried in order; else empty.
    static QVariantList firstList(std::initializer_list<QVariant> candidates);

    // Sign-in and session (apisession.cpp).
    // Takes a token the transport can carry, or the empty one; any other
    // is ignored. Renews the token of the running session.
    void storeToken(const QString &token);
    // The same without the signal, and a new token becomes the token of
    // the account whose data is shown; true when the token changed.
    bool takeToken(const QString &token);
    // A sign-in's token starts a session of its own, emptied first of
    // another account's data; the token the session holds already keeps it
    // running. True when the session moved (loggedInChanged was emitted).
    bool beginSession(const QString &token);
    // Logout and a 401 to the session's token end it; the caller emits
    // loggedInChanged once its own state is in place. True when a token
    // was held.
    bool endSession();
    // The one sign-in of a Login answer, with the token of its body or
    // else its cookie; only while the answer is still the latest attempt's,
    // since a handler of its signals may have signed out or in again.
    void signIn(const PendingRequest &entry, const QString &bodyToken);
    // Empties what belongs to the account whose data is shown; true when
    // a people search held something. The scene hears of it afterwards,
    // searchChanged only for such a search.
    bool emptyAccount();
    void tellAccountEmptied(bool searched);
    // Whether the session the request was sent in still runs; for a
    // sign-in, whether it is still the latest attempt.
    bool sentInSession(const PendingRequest &entry) const;
    // Whether its answer may act: sent in the running session, and about a
    // ride that is still there.
    bool isLive(const PendingRequest &entry) const;
    // Whether what follows an answer may still go out: a handler of its
    // signals may have signed out meanwhile.
    bool goesOn(const PendingRequest &entry) const;
    void sendLogin(const QString &user, const QString &password);
    // Starts the one retry with the lower-cased user name when the refusal
    // calls for it; true when it did.
    bool retryLogin(const QVariantMap &answer);
    void handleLogin(const PendingRequest &entry, const QVariantMap &answer);
    void handlePerson(const PendingRequest &entry, const QVariantMap &answer);
    void handlePersonUpdate(const PendingRequest &entry, const QVariantMap &answer);

    // Bikes, ride and track upload, remote rides (apiuploads.cpp).
    qlonglong bikeIdFor(const QString &bikeName) const;
    // A live request of the kind is on its way.
    bool inFlight(RequestKind kind) const;
    // A RideSave of the ride is on its way, whichever session sent it,
    // and the ride has not been removed since.
    bool rideOnItsWay(const QString &rideId) const;
    // The first waiting ride still in the store and not already being
    // sent, taken out of the queue; empty when there is none.
    QString takeWaitingRide();
    void uploadNextWaiting();
    void uploadTrackFor(const QString &rideId, qlonglong remoteId);
    // The service's id of the ride an accepted RideSave answer is about.
    static qlonglong remoteRideId(const QVariantMap &answer);
    // Tells the ride of a RideSave or TrackSave its outcome: the ride store
    // and rideUploaded or trackUploaded. A removed ride hears nothing, nor
    // does one that has taken its id since.
    void reportRide(const PendingRequest &entry, bool ok, const QString &text, qlonglong remoteId = 0);
    // Rows of the ride store about to go: their answers on the way are
    // about no ride any more.
    void forgetRemovedRides(int first, int last);
    void handleBikes(const PendingRequest &entry, const QVariantMap &answer);
    void handleBikeSave(const PendingRequest &entry, const QVariantMap &answer);
    void handleBikeDelete(const PendingRequest &entry, const QVariantMap &answer);
    void handleRideSave(const PendingRequest &entry, const QVariantMap &answer);
    void handleTrackSave(const PendingRequest &entry, const QVariantMap &answer);
    void handleRideUpdate(const PendingRequest &entry, const QVariantMap &answer);
    void handleRideDelete(const PendingRequest &entry, const QVariantMap &answer);

    // Dashboard, timeline, news (apidashboard.cpp).
    void handleDashboard(const PendingRequest &entry, const QVariantMap &answer);
    void handleTimeline(const PendingRequest &entry, const QVariantMap &answer);
    void handleTrophies(const PendingRequest &entry, const QVariantMap &answer);
    void handleNews(const PendingRequest &entry, const QVariantMap &answer);
    void handleSponsors(const PendingRequest &entry, const QVariantMap &answer);
    void handleNotifications(const PendingRequest &entry, const QVariantMap &answer);

    // Friends and organisations (apicommunity.cpp).
    void handleFriends(const PendingRequest &entry, const QVariantMap &answer);
    void handleOrganisations(const PendingRequest &entry, const QVariantMap &answer);
    void handleShareUrl(const PendingRequest &entry, const QVariantMap &answer);
    void handleSearch(const PendingRequest &entry, const QVariantMap &answer);
    void handleFriendAction(const PendingRequest &entry, const QVariantMap &answer);
    void handleOrganisationSearch(const PendingRequest &entry, const QVariantMap &answer);
    void handleOrganisationSave(const PendingRequest &entry, const QVariantMap &answer);

    // Challenges and cycling days (apichallenges.cpp).
    void handleChallenges(const PendingRequest &entry, const QVariantMap &answer);
    void handleChallengeAction(const PendingRequest &entry, const QVariantMap &answer);
    void handleJourneyLogs(const PendingRequest &entry, const QVariantMap &answer);
    void handleJourneyLogAction(const PendingRequest &entry, const QVariantMap &answer);

    // Places (apipois.cpp).
    void handlePois(const PendingRequest &entry, const QVariantMap &answer);
    void handlePoiCollect(const PendingRequest &entry, const QVariantMap &answer);
    void handlePoiFound(const PendingRequest &entry, const QVariantMap &answer);

    // Goals (apigoals.cpp).
    void handleGoals(const PendingRequest &entry, const QVariantMap &answer);
    void handleGoalAction(const PendingRequest &entry, const QVariantMap &answer);

    Settings *settings;   // not owned
    RideStore *rideStore; // not owned
    Http *transport;      // a child
    QHash<int, PendingRequest> pending;
    QVariantMap person;
    QVariantMap dashboard;
    QStringList bikes;
    QVariantList bikeList;
    QVariantList friends;
    QVariantList organisations;
    QVariantList foundOrganisations;
    bool searchingOrganisations = false;
    QString shareUrl;
    QVariantMap yearStats;
    QVariantList months;
    QVariantList timeline;
    QVariantList trophies;
    QVariantList journeyLogs;
    qlonglong journeyChallenge = 0;
    qlonglong poiChallengeId = 0;
    double collectLatitude = 0.0;
    double collectLongitude = 0.0;
    QVariantList poiRoutes;
    QVariantList pois;
    QString poiMessage;
    QVariantList goals;
    QVariantList goalTemplates;
    QVariantList news;
    QVariantList sponsors;
    QVariantList notifications;
    QVariantList openChallenges;
    QVariantList myChallenges;
    QVariantList foundPeople;
    bool searching = false;
    QString sessionToken;
    // The token of the account whose data is shown: kept when a 401 drops
    // the session token, emptied by logout.
    QString accountToken;
    // Moves at every sign-in and sign-out; a request remembers the one it
    // was sent in.
    int sessionEpoch = 0;
    // Moves at every login call and at logout; a sign-in request remembers
    // the one it belongs to, its retry included.
    int signInAttempt = 0;
    // The "fw_login" cookie of the answer about to finish: the transport
    // reports an answer's cookies right before the answer itself.
    QString answerCookieToken;
    // The cookie of the latest sign-in attempt's answer being handled,
    // until its sign-in takes it.
    QString signInCookie;
    QString lastError;
    QStringList uploadQueue;
    QString loginUser;
    QString loginPassword;
    bool reloginInProgress = false;
    bool bikesRequested = false;
    int nextTag = 1;
    int busyCount = 0;
    // Set when the log's lock was last found held by another process rather
    // than had: lines then only try it, without waiting.
    bool logLockMissed = false;
    // The local date and time now; tests set a fixed clock.
    QDateTime (*localNow)() = &QDateTime::currentDateTime;
};

// A place record as the scene reads it (apipois.cpp).
QVariantMap normalisePoi(const QVariantMap &poi, const QString &routeName);

#endif
