// Friends, the share link, people search and the preferred organisations.
#include "api.h"

void Api::fetchCommunity()
{
}

void Api::searchFriends(const QString &text)
{
    Q_UNUSED(text)
}

void Api::requestFriend(qlonglong friendId)
{
    Q_UNUSED(friendId)
}

void Api::acceptFriend(qlonglong friendId)
{
    Q_UNUSED(friendId)
}

void Api::declineFriend(qlonglong friendId)
{
    Q_UNUSED(friendId)
}

void Api::removeFriend(qlonglong friendId)
{
    Q_UNUSED(friendId)
}

void Api::searchOrganisations(const QString &text, const QString &art)
{
    Q_UNUSED(text)
    Q_UNUSED(art)
}

void Api::setPreferredOrganisations(const QVariantList &ids)
{
    Q_UNUSED(ids)
}

void Api::addOrganisation(qlonglong id)
{
    Q_UNUSED(id)
}

void Api::removeOrganisation(qlonglong id)
{
    Q_UNUSED(id)
}

bool Api::ridesFor(qlonglong id)
{
    Q_UNUSED(id)
    return false;
}

void Api::handleFriends(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleOrganisations(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleShareUrl(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleSearch(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleFriendAction(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleOrganisationSearch(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleOrganisationSave(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}
