// Dashboard with the year's statistics, timeline, trophies and news.
#include "api.h"

void Api::refresh()
{
    if (!loggedIn())
        return;
    // handleLogin also calls this after a sign-in.
    sendGet(RequestKind::Dashboard, QStringLiteral("/dashboard"));
    sendGet(RequestKind::Bikes, QStringLiteral("/bikes"));
}

void Api::fetchTimeline()
{
    if (!loggedIn())
        return;
    sendGet(RequestKind::Timeline, QStringLiteral("/timelineevents"));
    sendGet(RequestKind::Trophies, QStringLiteral("/trophies"));
}

void Api::fetchNews()
{
    if (!loggedIn())
        return;
    sendGet(RequestKind::News, QStringLiteral("/newsevents"));
    sendGet(RequestKind::Sponsors, QStringLiteral("/sponsors"));
    sendGet(RequestKind::Notifications, QStringLiteral("/notifications"));
}

void Api::handleDashboard(const PendingRequest &, const QVariantMap &answer)
{
    dashboard = asMap(answer.value(QStringLiteral("data")));
    // Cleared first, so an answer without yearly statistics leaves them empty rather than showing
    // the previous ones.
    yearStats.clear();
    months.clear();

    // Only the year with the greatest key counts. Keys compare as text, as
    // the map orders them, so "999" wins over "2024".
    const QVariantMap years = asMap(dashboard.value(QStringLiteral("yearlyStatistics")));
    if (!years.isEmpty()) {
        const QString year = years.lastKey();
        // last() is the value stored under lastKey().
        yearStats = asMap(years.last());
        yearStats.insert(QStringLiteral("year"), year);
        const QVariantMap monthStats = asMap(yearStats.value(QStringLiteral("months")));
        // The months follow the map's text order of keys, so "10" comes before "2".
        for (auto it = monthStats.cbegin(); it != monthStats.cend(); ++it) {
            QVariantMap month = asMap(it.value());
            // The key is copied into each month's map, because the list drops the keys.
            month.insert(QStringLiteral("month"), it.key());
            months << month;
        }
        // Dropped after flattening, so yearStats keeps no nested month map.
        yearStats.remove(QStringLiteral("months"));
    }

    // The running session's token, renewed.
    const QString token = dashboard.value(QStringLiteral("apiToken")).toString();
    // An empty token is ignored, and takeToken, through storeToken, also refuses one the helper
    // cannot carry as a cookie.
    if (!token.isEmpty())
        storeToken(token);
    emit dashboardChanged();
}

void Api::handleTimeline(const PendingRequest &, const QVariantMap &answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    const QVariantMap map = asMap(data);
    // The candidates are tried in order: data itself, then "timeline", then "events".
    timeline = firstList({data, map.value(QStringLiteral("timeline")), map.value(QStringLiteral("events"))});
    emit timelineChanged();
}

void Api::handleTrophies(const PendingRequest &, const QVariantMap &answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    trophies = firstList({data, asMap(data).value(QStringLiteral("trophies"))});
    // Trophies share timelineChanged with the timeline.
    emit timelineChanged();
}

void Api::handleNews(const PendingRequest &, const QVariantMap &answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    const QVariantMap map = asMap(data);
    news = firstList({data, map.value(QStringLiteral("newsEvents")), map.value(QStringLiteral("news"))});
    emit newsChanged();
}

void Api::handleSponsors(const PendingRequest &, const QVariantMap &answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    sponsors = firstList({data, asMap(data).value(QStringLiteral("sponsors"))});
    // News, sponsors and notifications all report through newsChanged.
    emit newsChanged();
}

void Api::handleNotifications(const PendingRequest &, const QVariantMap &answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    notifications = firstList({data, asMap(data).value(QStringLiteral("notifications"))});
    emit newsChanged();
}
