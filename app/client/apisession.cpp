// Sign-in, the session token and the person record.
#include "api.h"

#include "settings.h"

void Api::login(const QString &user, const QString &password)
{
    Q_UNUSED(user)
    Q_UNUSED(password)
}

void Api::logout()
{
}

void Api::resume()
{
}

void Api::updatePerson(const QVariantMap &felder)
{
    Q_UNUSED(felder)
}

void Api::setVisibleForFriends(bool sichtbar)
{
    Q_UNUSED(sichtbar)
}

void Api::cookieReceived(const QString &name, const QString &value)
{
    Q_UNUSED(name)
    Q_UNUSED(value)
}

QString Api::displayName() const
{
    return QString();
}

// The one way the session token changes after sign-in; the stored token
// always follows the one in memory.
void Api::storeToken(const QString &token)
{
    if (token == sessionToken)
        return;
    sessionToken = token;
    settings->setToken(token);
    emit loggedInChanged();
}

void Api::sendLogin(const QString &user, const QString &password)
{
    Q_UNUSED(user)
    Q_UNUSED(password)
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

void Api::handleLogin(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handlePerson(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handlePersonUpdate(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}
