// Dashboard with the year's statistics, timeline, trophies and news.
#include "api.h"

void Api::refresh()
{
}

void Api::fetchTimeline()
{
}

void Api::fetchNews()
{
}

void Api::handleDashboard(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleTimeline(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleTrophies(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleNews(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleSponsors(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleNotifications(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}
