// Challenges, cycling days (journey logs) and the month grid.
#include "api.h"

void Api::fetchChallenges()
{
}

void Api::joinChallenge(qlonglong challengeId)
{
    Q_UNUSED(challengeId)
}

void Api::leaveChallenge(qlonglong challengeId)
{
    Q_UNUSED(challengeId)
}

void Api::fetchJourneyLogs(qlonglong challengeId)
{
    Q_UNUSED(challengeId)
}

void Api::saveCyclingDays(qlonglong challengeId, const QStringList &dates, bool countDay)
{
    Q_UNUSED(challengeId)
    Q_UNUSED(dates)
    Q_UNUSED(countDay)
}

void Api::deleteCyclingDays(qlonglong challengeId, const QStringList &dates)
{
    Q_UNUSED(challengeId)
    Q_UNUSED(dates)
}

void Api::addCyclingDay(qlonglong challengeId, const QDate &day)
{
    Q_UNUSED(challengeId)
    Q_UNUSED(day)
}

QVariantList Api::monthGrid(int year, int month)
{
    Q_UNUSED(year)
    Q_UNUSED(month)
    return QVariantList();
}

int Api::loggedDayCount()
{
    return journeyLogs.size();
}

bool Api::dayIsLogged(const QString &date)
{
    Q_UNUSED(date)
    return false;
}

void Api::handleChallenges(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleChallengeAction(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleJourneyLogs(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleJourneyLogAction(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}
