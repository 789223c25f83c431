// Sign-in, the session token and the person record.
#include "api.h"

#include "deployment.h"
#include "json.h"
#include "processhttp.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QLocale>

#include <utility>

namespace {
// What the service expects from a client it still supports.
constexpr char kPlatform[] = "android";
constexpr char kAppVersion[] = "10.4.2";
constexpr int kLanguageLength = 2;

const QString kLoginCookie = QStringLiteral("fw_login");

// The token under a key of the answer, or empty when it cannot be carried.
// The token goes out as the value of the "fw_login" cookie: one the helper
// cannot carry would make every later request fail before it leaves the
// phone, so such a token counts as none, wherever it comes from.
QString tokenOf(const QVariant &value)
{
    const QString token = value.toString();
    return ProcessHttp::carriesCookieValue(token) ? token : QString();
}

// The "secure" field of the sign-in: proves the client knows the salt.
// The digest carries the password, so it stays inside the request body.
QString signInDigest(const QString &user, const QString &password)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(user.toUtf8());
    hash.addData(password.toUtf8());
    hash.addData(Deployment::loginSalt, int(sizeof(Deployment::loginSalt)) - 1);
    return QString::fromLatin1(hash.result().toHex());
}

// The person record of a Login, Person or PersonUpdate answer.
QVariantMap personOf(const QVariantMap &data)
{
    const QString key = QStringLiteral("person");
    return data.contains(key) ? data.value(key).toMap() : data;
}
}

void Api::login(const QString &user, const QString &password)
{
    // The user's last word: answers of earlier attempts count no more.
    ++signInAttempt;
    reloginInProgress = false;
    sendLogin(user, password);
}

// Everything changes before the first signal, so that a handler that
// signs in again (loggedInChanged) starts an attempt that counts.
void Api::logout()
{
    const bool signedIn = endSession();
    ++signInAttempt;
    loginUser.clear();
    loginPassword.clear();
    reloginInProgress = false;
    const bool searched = emptyAccount();
    settings->setToken(QString());
    if (signedIn)
        emit loggedInChanged();
    tellAccountEmptied(searched);
}

bool Api::emptyAccount()
{
    accountToken.clear();
    person.clear();
    dashboard.clear();
    bikes.clear();
    bikeList.clear();
    friends.clear();
    organisations.clear();
    foundOrganisations.clear();
    yearStats.clear();
    months.clear();
    timeline.clear();
    trophies.clear();
    goals.clear();
    goalTemplates.clear();
    news.clear();
    sponsors.clear();
    notifications.clear();
    openChallenges.clear();
    myChallenges.clear();
    journeyLogs.clear();
    poiRoutes.clear();
    pois.clear();
    searchingOrganisations = false;
    shareUrl.clear();
    poiMessage.clear();
    journeyChallenge = 0;
    poiChallengeId = 0;
    // One account's search is not shown to the next.
    const bool searched = searching || !foundPeople.isEmpty();
    foundPeople.clear();
    searching = false;
    return searched;
}

void Api::tellAccountEmptied(bool searched)
{
    emit personChanged();
    emit dashboardChanged();
    emit bikesChanged();
    emit communityChanged();
    emit timelineChanged();
    emit challengesChanged();
    emit journeyLogsChanged();
    emit poisChanged();
    // These properties were emptied as well; the scene must not keep
    // showing the previous account's goals, news or organisation search.
    emit goalsChanged();
    emit newsChanged();
    emit organisationSearchChanged();
    if (searched)
        emit searchChanged();
}

void Api::resume()
{
    // A stored token the helper cannot carry counts as none: the app stays
    // signed out until the next sign-in replaces it.
    const QString stored = settings->token();
    if (!ProcessHttp::carriesCookieValue(stored))
        return;
    if (!beginSession(stored))
        emit loggedInChanged();
    // A handler signed out again: the session is gone.
    if (!loggedIn())
        return;
    sendGet(RequestKind::Person, QStringLiteral("/person"));
}

void Api::updatePerson(const QVariantMap &felder)
{
    if (!loggedIn())
        return;
    QVariantMap body;
    for (auto it = felder.cbegin(); it != felder.cend(); ++it) {
        const QVariant::Type type = it.value().type();
        if (type != QVariant::Map && type != QVariant::List)
            body.insert(it.key(), it.value());
    }
    sendJson(RequestKind::PersonUpdate, QStringLiteral("PUT"), QStringLiteral("/person/update"), body);
}

void Api::setVisibleForFriends(bool sichtbar)
{
    updatePerson({{QStringLiteral("visibleForFriends"), sichtbar}});
}

// Held until the answer it came with finishes, which decides whether its
// session is still the current one.
void Api::cookieReceived(const QString &name, const QString &value)
{
    if (name == kLoginCookie && ProcessHttp::carriesCookieValue(value))
        answerCookieToken = value;
}

QString Api::displayName() const
{
    const QString fullName = (person.value(QStringLiteral("firstName")).toString() + QLatin1Char(' ')
                              + person.value(QStringLiteral("lastName")).toString())
                                 .trimmed();
    if (!fullName.isEmpty())
        return fullName;
    const QString nickname = QStringLiteral("nickname");
    if (person.contains(nickname))
        return person.value(nickname).toString();
    return settings->email();
}

void Api::storeToken(const QString &token)
{
    if (takeToken(token))
        emit loggedInChanged();
}

// The one way the session token changes; the stored token always follows
// the one in memory.
bool Api::takeToken(const QString &token)
{
    if (token == sessionToken || (!token.isEmpty() && !ProcessHttp::carriesCookieValue(token)))
        return false;
    sessionToken = token;
    if (!token.isEmpty())
        accountToken = token;
    settings->setToken(token);
    return true;
}

void Api::sendLogin(const QString &user, const QString &password)
{
    // Cleared before the request goes, which may fail inside the send; a
    // handler of the cleared error that signs out or in again has the
    // last word.
    const int attempt = signInAttempt;
    setLastError(QString());
    if (signInAttempt != attempt)
        return;
    const QString trimmed = user.trimmed();
    loginUser = trimmed;
    loginPassword = password;

    const QVariantMap body{
        {QStringLiteral("secure"), signInDigest(trimmed, password)},
        {QStringLiteral("user"), trimmed},
        {QStringLiteral("password"), password},
        {QStringLiteral("oneSignalUserId"), QVariant()},
        {QStringLiteral("platform"), QLatin1String(kPlatform)},
        {QStringLiteral("appVersion"), QLatin1String(kAppVersion)},
        {QStringLiteral("language"), QLocale::system().name().left(kLanguageLength)},
    };
    sendJson(RequestKind::Login, QStringLiteral("POST"), QStringLiteral("/login"), body);
}

bool Api::retryLogin(const QVariantMap &answer)
{
    if (reloginInProgress || answer.value(QStringLiteral("error")).toString() != QLatin1String("authentication_failed"))
        return false;
    const QString lowered = loginUser.toLower();
    if (lowered == loginUser || loginPassword.isEmpty())
        return false;
    reloginInProgress = true;
    sendLogin(lowered, loginPassword);
    return true;
}

bool Api::beginSession(const QString &token)
{
    if (token == sessionToken)
        return false;
    // What is still on its way belongs to the session before, and another
    // account's data goes before the scene hears of the new session.
    ++sessionEpoch;
    const bool otherAccount = !accountToken.isEmpty() && token != accountToken;
    const bool searched = otherAccount && emptyAccount();
    takeToken(token);
    if (otherAccount)
        tellAccountEmptied(searched);
    // Unless a handler of the emptied data has signed out or in again.
    if (sessionToken == token)
        emit loggedInChanged();
    return true;
}

bool Api::endSession()
{
    const bool signedIn = takeToken(QString());
    ++sessionEpoch;
    return signedIn;
}

void Api::signIn(const PendingRequest &entry, const QString &bodyToken)
{
    const QString cookie = std::exchange(signInCookie, QString());
    const QString token = bodyToken.isEmpty() ? cookie : bodyToken;
    if (!token.isEmpty() && sentInSession(entry))
        beginSession(token);
}

bool Api::sentInSession(const PendingRequest &entry) const
{
    if (entry.kind == RequestKind::Login)
        return entry.attempt == signInAttempt;
    return entry.epoch == sessionEpoch;
}

bool Api::isLive(const PendingRequest &entry) const
{
    return sentInSession(entry) && !entry.rideRemoved;
}

bool Api::goesOn(const PendingRequest &entry) const
{
    return isLive(entry) && loggedIn();
}

void Api::handleLogin(const PendingRequest &entry, const QVariantMap &answer)
{
    // A handler of the cleared error signed out or in again: the user's
    // last word is that one.
    if (!sentInSession(entry))
        return;
    const QVariant data = answer.value(QStringLiteral("data"));
    const QVariantMap dataMap = data.toMap();

    QString token = tokenOf(dataMap.value(QStringLiteral("api_token")));
    if (token.isEmpty())
        token = tokenOf(dataMap.value(QStringLiteral("token")));
    if (token.isEmpty())
        token = tokenOf(Json::valueAt(data, QStringLiteral("user/api_token")));

    reloginInProgress = false;
    loginPassword.clear();
    if (token.isEmpty() && signInCookie.isEmpty() && !loggedIn()) {
        setLastError(tr("The server sent no token"));
        qWarning() << "vantel: login answer without a token" << dataMap.keys();
        return;
    }

    // The new session's e-mail is in place when the scene hears of it.
    settings->setEmail(loginUser);
    signIn(entry, token);
    // A handler of the e-mail or the new session signed out or in again.
    if (!sentInSession(entry))
        return;
    person = personOf(dataMap);
    emit personChanged();
    refresh();
}

void Api::handlePerson(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    person = personOf(answer.value(QStringLiteral("data")).toMap());
    emit personChanged();
}

void Api::handlePersonUpdate(const PendingRequest &entry, const QVariantMap &answer)
{
    handlePerson(entry, answer);
}
