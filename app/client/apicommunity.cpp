// Friends, the share link, people search and the preferred organisations.
#include "api.h"

#include <QUrl>

namespace {
// Searches shorter than this would list half the service.
constexpr int kMinimumSearchLength = 3;

// Only RFC 3986's unreserved characters stay as they are.
QString encoded(const QString &text)
{
    // A space becomes %20 and '&' becomes %26, so a query like "a&b" cannot split the URL's query
    // string.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// All four friend actions send this same one-field body.
QVariantMap friendBody(qlonglong friendId)
{
    return QVariantMap{{QStringLiteral("friendId"), friendId}};
}

QVariant organisationId(const QVariant &organisation)
{
    // If the element is not a map or has no id, the result is an invalid QVariant, which
    // toLongLong reads as 0.
    return organisation.toMap().value(QStringLiteral("id"));
}
}

void Api::fetchCommunity()
{
    if (!loggedIn())
        return;
    // Each of the three answers has its own handler, and each handler emits communityChanged on
    // its own.
    sendGet(RequestKind::Friends, QStringLiteral("/friends"));
    sendGet(RequestKind::Organisations, QStringLiteral("/organisations/preferred"));
    sendGet(RequestKind::ShareUrl, QStringLiteral("/friends/getshareurl"));
}

void Api::searchFriends(const QString &text)
{
    if (!loggedIn())
        return;
    const QString query = text.trimmed();
    // The query is counted after trimming, so "  ab " counts as 2 characters. The old results and
    // the searching flag are then cleared, and no request is sent.
    if (query.size() < kMinimumSearchLength) {
        foundPeople.clear();
        searching = false;
        emit searchChanged();
        return;
    }
    // Set before the request goes out; handleSearch sets it back to false when the answer arrives.
    searching = true;
    emit searchChanged();
    sendGet(RequestKind::Search, QStringLiteral("/friends/search?query=") + encoded(query));
}

void Api::requestFriend(qlonglong friendId)
{
    // Friend ids below 1 are never sent.
    if (loggedIn() && friendId >= 1)
        sendJson(RequestKind::FriendAction, QStringLiteral("POST"), QStringLiteral("/friend/request"), friendBody(friendId));
}

void Api::acceptFriend(qlonglong friendId)
{
    if (loggedIn() && friendId >= 1)
        sendJson(RequestKind::FriendAction, QStringLiteral("POST"), QStringLiteral("/friend/accept"), friendBody(friendId));
}

void Api::declineFriend(qlonglong friendId)
{
    if (loggedIn() && friendId >= 1)
        sendJson(RequestKind::FriendAction, QStringLiteral("POST"), QStringLiteral("/friend/decline"), friendBody(friendId));
}

void Api::removeFriend(qlonglong friendId)
{
    if (loggedIn() && friendId >= 1)
        sendJson(RequestKind::FriendAction, QStringLiteral("DELETE"), QStringLiteral("/friend/remove"), friendBody(friendId));
}

void Api::searchOrganisations(const QString &text, const QString &art)
{
    if (!loggedIn())
        return;
    // The number of results is always capped at 60.
    QString path = QStringLiteral("/organisations?limit=60");
    const QString query = text.trimmed();
    // An empty query or an empty type adds no parameter at all, rather than one with an empty
    // value.
    if (!query.isEmpty())
        path += QStringLiteral("&query=") + encoded(query);
    if (!art.isEmpty())
        path += QStringLiteral("&type=") + encoded(art);
    // handleOrganisationSearch resets this flag.
    searchingOrganisations = true;
    emit organisationSearchChanged();
    sendGet(RequestKind::OrganisationSearch, path);
}

void Api::setPreferredOrganisations(const QVariantList &ids)
{
    if (!loggedIn())
        return;
    // The whole set is sent each time, and handleOrganisationSave replaces organisations with the
    // set in the answer.
    sendJson(RequestKind::OrganisationSave, QStringLiteral("PUT"), QStringLiteral("/organisations/preferred"),
             QVariantMap{{QStringLiteral("organisationIds"), ids}});
}

// The ids go back as the service sent them; one that is missing stays a
// null, so that the service sees the set it knows.
void Api::addOrganisation(qlonglong id)
{
    // An id that is already present sends nothing, so the set never gets a duplicate.
    if (id < 1 || ridesFor(id))
        return;
    QVariantList ids;
    for (const QVariant &organisation : qAsConst(organisations))
        ids << organisationId(organisation);
    // The new id is appended after the existing ones, which keep their order.
    ids << id;
    setPreferredOrganisations(ids);
}

void Api::removeOrganisation(qlonglong id)
{
    if (id < 1)
        return;
    QVariantList ids;
    for (const QVariant &organisation : qAsConst(organisations)) {
        const QVariant kept = organisationId(organisation);
        // Every entry with this id is dropped, duplicates included. A null id reads as 0 and is
        // always kept, because id is at least 1 here.
        if (kept.toLongLong() != id)
            ids << kept;
    }
    setPreferredOrganisations(ids);
}

bool Api::ridesFor(qlonglong id)
{
    // A linear scan of the preferred organisations, comparing ids as numbers.
    for (const QVariant &organisation : qAsConst(organisations)) {
        if (organisationId(organisation).toLongLong() == id)
            return true;
    }
    return false;
}

void Api::handleFriends(const PendingRequest &, const QVariantMap &answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    // The "friends" key is tried first, then data itself as the list.
    friends = firstList({asMap(data).value(QStringLiteral("friends")), data});
    emit communityChanged();
}

void Api::handleOrganisations(const PendingRequest &, const QVariantMap &answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    organisations = firstList({asMap(data).value(QStringLiteral("organisations")), data});
    emit communityChanged();
}

void Api::handleShareUrl(const PendingRequest &, const QVariantMap &answer)
{
    // A missing shareUrl becomes an empty string.
    shareUrl = asMap(answer.value(QStringLiteral("data"))).value(QStringLiteral("shareUrl")).toString();
    emit communityChanged();
}

void Api::handleSearch(const PendingRequest &, const QVariantMap &answer)
{
    foundPeople = asList(asMap(answer.value(QStringLiteral("data"))).value(QStringLiteral("people")));
    // Reset even when the answer has no people, so the progress state always ends.
    searching = false;
    emit searchChanged();
}

void Api::handleFriendAction(const PendingRequest &, const QVariantMap &)
{
    // After any friend action, whatever the answer, all three community requests are sent again.
    fetchCommunity();
}

void Api::handleOrganisationSearch(const PendingRequest &, const QVariantMap &answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    // The organisations key is tried first, as in handleOrganisations.
    foundOrganisations = firstList({asMap(data).value(QStringLiteral("organisations")), data});
    searchingOrganisations = false;
    emit organisationSearchChanged();
}

// No fallback to the data itself here: an answer without the list empties
// the preferred set.
void Api::handleOrganisationSave(const PendingRequest &, const QVariantMap &answer)
{
    organisations = asList(asMap(answer.value(QStringLiteral("data"))).value(QStringLiteral("organisations")));
    emit communityChanged();
    // Both signals fire, so views bound to either the preferred set or the search reread after a
    // save.
    emit organisationSearchChanged();
}
