#include "api.h"

#include "http.h"
#include "json.h"
#include "logtext.h"
#include "processhttp.h"
#include "ridestore.h"
#include "serviceurl.h"

#include <QDebug>

#include <utility>

namespace {
constexpr int kUnauthorized = 401;
constexpr int kOk = 200;
constexpr int kWarnedBodyBytes = 200;

// Answers of these kinds carry the session token (the Login and Dashboard
// answers, and the user record of the person answers); none of it goes to
// the warning output, not even a broken one.
bool carriesToken(RequestKind kind)
{
    return kind == RequestKind::Login || kind == RequestKind::Dashboard || kind == RequestKind::Person
        || kind == RequestKind::PersonUpdate;
}

// The start of an answer for a warning. A server that echoes the request
// (an error page listing its cookies) must not get the session token into
// the warning either.
QByteArray warnedHead(const QByteArray &body, const PendingRequest &entry)
{
    if (carriesToken(entry.kind))
        return QByteArray();
    QByteArray head = body;
    if (!entry.token.isEmpty())
        head.replace(entry.token.toLatin1(), QByteArrayLiteral("***"));
    return head.left(kWarnedBodyBytes);
}
}

Api::Api(Settings *settings, RideStore *rideStore, QObject *parent)
    : Api(new ProcessHttp, settings, rideStore, parent)
{
}

Api::Api(Http *transport, Settings *settings, RideStore *rideStore, QObject *parent)
    : QObject(parent)
    , settings(settings)
    , rideStore(rideStore)
    , transport(transport)
{
    transport->setParent(this);
    connect(transport, &Http::finished, this, &Api::replyFinished);
    connect(transport, &Http::cookie, this, &Api::cookieReceived);
    if (rideStore) {
        connect(rideStore, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &, int first, int last) { forgetRemovedRides(first, last); });
    }
}

Api::~Api() = default;

bool Api::loggedIn() const
{
    return !sessionToken.isEmpty();
}

bool Api::busy() const
{
    return busyCount > 0;
}

void Api::send(RequestKind kind, const QString &method, const QString &path, const QByteArray &body,
               const QString &context, qint64 challengeId)
{
    QStringList headers;
    if (!sessionToken.isEmpty())
        headers << QStringLiteral("Cookie") << QStringLiteral("fw_login=") + sessionToken;

    const int tag = nextTag++;
    pending.insert(tag, PendingRequest{kind, context, challengeId, sessionToken, sessionEpoch, signInAttempt});
    ++busyCount;
    emit busyChanged();

    // Queries may hold what the user typed; the log keeps the path alone.
    appendHistory(QStringLiteral("-> %1 %2").arg(method, path.section(QLatin1Char('?'), 0, 0)));
    transport->request(tag, method, serviceBaseUrl() + path, body, headers);
}

void Api::sendJson(RequestKind kind, const QString &method, const QString &path, const QVariantMap &body,
                   const QString &context, qint64 challengeId)
{
    send(kind, method, path, body.isEmpty() ? QByteArray() : Json::serialize(body), context, challengeId);
}

void Api::sendJsonList(RequestKind kind, const QString &method, const QString &path, const QVariantList &body,
                       const QString &context)
{
    send(kind, method, path, Json::serialize(body), context, 0);
}

void Api::sendGet(RequestKind kind, const QString &path, qint64 challengeId)
{
    sendJson(kind, QStringLiteral("GET"), path, QVariantMap(), QString(), challengeId);
}

void Api::replyFinished(int tag, int status, const QByteArray &body, const QString &error)
{
    const PendingRequest entry = pending.take(tag);
    // The answer's login cookie, in place before the answer is handled: it
    // renews the running session's token. A sign-in's is held for the
    // sign-in the answer makes; an ended session's is dropped; a 401 ends
    // the session instead.
    const QString cookieToken = std::exchange(answerCookieToken, QString());
    if (!cookieToken.isEmpty() && status != kUnauthorized && sentInSession(entry)) {
        if (entry.kind == RequestKind::Login)
            signInCookie = cookieToken;
        else
            storeToken(cookieToken);
    }
    handleAnswer(entry, status, body, error);
    // A sign-in answer that was not accepted signs in by its cookie alone;
    // an accepted one has used its cookie already, which leaves none here.
    if (entry.kind == RequestKind::Login)
        signIn(entry, QString());
}

void Api::handleAnswer(const PendingRequest &entry, int status, const QByteArray &body, const QString &error)
{
    if (busyCount > 0)
        --busyCount;
    emit busyChanged();
    // After the signal: its handler may have signed out or in again.
    const bool live = isLive(entry);

    if (entry.kind == RequestKind::Bikes)
        bikesRequested = false;

    if (!error.isEmpty()) {
        fail(entry, error, live);
        return;
    }

    appendHistory(QStringLiteral("<- %1 %2").arg(status).arg(requestKindName(entry.kind)));

    if (status == kUnauthorized) {
        // Only the running session's own token ends it. A request of an
        // ended session, or one sent under a token the session has renewed
        // since, fails alone and asks no one to sign in again.
        const bool ownToken = sentInSession(entry) && entry.token == sessionToken;
        if (ownToken && loggedIn()) {
            endSession();
            emit loggedInChanged();
        }
        fail(entry, ownToken ? tr("Please sign in again") : tr("The server refused the request"), live || ownToken);
        return;
    }

    // The service may acknowledge a found place with an empty answer.
    if (entry.kind == RequestKind::PoiFound && status == kOk && body.trimmed().isEmpty()) {
        if (!live)
            return;
        setLastError(QString());
        poiMessage = tr("Gemeldet – Bestätigung steht aus");
        emit poisChanged();
        if (poiChallengeId >= 1)
            fetchPois(poiChallengeId);
        return;
    }

    // Sized up before parsing: no answer of the service is that large, and
    // reading one would cost the app far more memory and time than it has.
    QString parseError;
    QVariant answer;
    if (body.size() > kMaxAnswerBytes)
        parseError = QStringLiteral("larger than %1 bytes").arg(kMaxAnswerBytes);
    else
        answer = Json::parse(body, &parseError);
    if (answer.type() == QVariant::Map) {
        dispatchReply(entry, answer.toMap());
        return;
    }

    qWarning() << "vantel: answer was not JSON" << status << parseError << warnedHead(body, entry);
    fail(entry, tr("The server answered something unexpected (%1)").arg(status), live);
}

void Api::dispatchReply(const PendingRequest &entry, const QVariantMap &answer)
{
    const bool ok = answer.value(QStringLiteral("success")).toBool();
    const QString kindName = requestKindName(entry.kind);
    if (ok) {
        appendHistory(QStringLiteral("   ok %1").arg(kindName));
    } else {
        appendHistory(QStringLiteral("   abgelehnt %1 | %2")
                          .arg(kindName, serviceTextForLog(answer.value(QStringLiteral("error")).toString())));
    }

    if (!isLive(entry)) {
        settleEnded(entry, ok, ok ? answer.value(QStringLiteral("message")).toString() : refusalText(answer),
                    remoteRideId(answer));
        // A ride removed during its upload ends no session: once the service
        // took it, the running session's queue goes on as after any ride.
        if (ok && entry.kind == RequestKind::RideSave && sentInSession(entry))
            uploadNextWaiting();
        return;
    }

    if (!ok) {
        const QString text = refusalText(answer);
        if (entry.kind == RequestKind::Login) {
            if (retryLogin(answer))
                return;
            reloginInProgress = false;
            loginPassword.clear();
        } else if (entry.kind == RequestKind::Bikes) {
            uploadQueue.clear();
        }
        setLastError(text);
        settleFailure(entry, text);
        return;
    }

    setLastError(QString());
    switch (entry.kind) {
    case RequestKind::Login: handleLogin(entry, answer); break;
    case RequestKind::Person: handlePerson(entry, answer); break;
    case RequestKind::Bikes: handleBikes(entry, answer); break;
    case RequestKind::Dashboard: handleDashboard(entry, answer); break;
    case RequestKind::RideSave: handleRideSave(entry, answer); break;
    case RequestKind::TrackSave: handleTrackSave(entry, answer); break;
    case RequestKind::BikeSave: handleBikeSave(entry, answer); break;
    case RequestKind::BikeDelete: handleBikeDelete(entry, answer); break;
    case RequestKind::Friends: handleFriends(entry, answer); break;
    case RequestKind::Organisations: handleOrganisations(entry, answer); break;
    case RequestKind::ShareUrl: handleShareUrl(entry, answer); break;
    case RequestKind::Timeline: handleTimeline(entry, answer); break;
    case RequestKind::Trophies: handleTrophies(entry, answer); break;
    case RequestKind::Search: handleSearch(entry, answer); break;
    case RequestKind::FriendAction: handleFriendAction(entry, answer); break;
    case RequestKind::Challenges: handleChallenges(entry, answer); break;
    case RequestKind::ChallengeAction: handleChallengeAction(entry, answer); break;
    case RequestKind::CyclingDay: break; // never sent
    case RequestKind::PersonUpdate: handlePersonUpdate(entry, answer); break;
    case RequestKind::RideUpdate: handleRideUpdate(entry, answer); break;
    case RequestKind::RideDelete: handleRideDelete(entry, answer); break;
    case RequestKind::News: handleNews(entry, answer); break;
    case RequestKind::Sponsors: handleSponsors(entry, answer); break;
    case RequestKind::Notifications: handleNotifications(entry, answer); break;
    case RequestKind::Goals: handleGoals(entry, answer); break;
    case RequestKind::GoalAction: handleGoalAction(entry, answer); break;
    case RequestKind::JourneyLogs: handleJourneyLogs(entry, answer); break;
    case RequestKind::JourneyLogAction: handleJourneyLogAction(entry, answer); break;
    case RequestKind::Pois: handlePois(entry, answer); break;
    case RequestKind::PoiCollect: handlePoiCollect(entry, answer); break;
    case RequestKind::PoiFound: handlePoiFound(entry, answer); break;
    case RequestKind::OrganisationSearch: handleOrganisationSearch(entry, answer); break;
    case RequestKind::OrganisationSave: handleOrganisationSave(entry, answer); break;
    }
}

QString Api::refusalText(const QVariantMap &answer) const
{
    QString text = answer.value(QStringLiteral("message")).toString();
    const QVariant error = answer.value(QStringLiteral("error"));
    if (error.type() == QVariant::Map) {
        const QVariantMap fields = error.toMap();
        QStringList lines;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            lines << it.key() + QStringLiteral(": ") + it.value().toStringList().join(QLatin1Char(' '));
        if (!lines.isEmpty())
            text += QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    }
    if (text.isEmpty())
        text = tr("The server refused the request");
    return text;
}

void Api::fail(const PendingRequest &entry, const QString &text, bool live)
{
    if (!live) {
        settleEnded(entry, false, text, 0);
        return;
    }
    setLastError(text);
    settleFailure(entry, text);
}

void Api::settleFailure(const PendingRequest &entry, const QString &text)
{
    switch (entry.kind) {
    case RequestKind::RideSave:
    case RequestKind::TrackSave:
        reportRide(entry, false, text);
        break;
    // A search that ends without results must not look as if it still ran.
    case RequestKind::Search:
    case RequestKind::OrganisationSearch:
        endSearch(entry.kind, true);
        break;
    default:
        break;
    }
}

// What follows an ended session, or a removed ride, is none of this
// answer's business: no property, no lastError, no sign-in, no request.
// A ride still learns how its upload went, so that it is neither sent
// again nor left waiting; the track of an accepted ride stays for a later
// uploadTrack, in the session of that time.
void Api::settleEnded(const PendingRequest &entry, bool ok, const QString &text, qlonglong remoteId)
{
    reportRide(entry, ok, text, remoteId);
    // Nothing waits on the search any more, unless the running session
    // has one of its own on the way.
    const bool flagged = (entry.kind == RequestKind::Search && searching)
        || (entry.kind == RequestKind::OrganisationSearch && searchingOrganisations);
    if (flagged && !inFlight(entry.kind))
        endSearch(entry.kind, false);
}

void Api::endSearch(RequestKind kind, bool dropResults)
{
    if (kind == RequestKind::Search) {
        if (dropResults)
            foundPeople.clear();
        searching = false;
        emit searchChanged();
    } else if (kind == RequestKind::OrganisationSearch) {
        if (dropResults)
            foundOrganisations.clear();
        searchingOrganisations = false;
        emit organisationSearchChanged();
    }
}

void Api::setLastError(const QString &text)
{
    if (text == lastError)
        return;
    lastError = text;
    emit lastErrorChanged();
}

QVariantList Api::asList(const QVariant &value)
{
    return value.type() == QVariant::List ? value.toList() : QVariantList();
}

QVariantMap Api::asMap(const QVariant &value)
{
    return value.type() == QVariant::Map ? value.toMap() : QVariantMap();
}

QVariantList Api::firstList(std::initializer_list<QVariant> candidates)
{
    for (const QVariant &candidate : candidates) {
        const QVariantList list = asList(candidate);
        if (!list.isEmpty())
            return list;
    }
    return QVariantList();
}
