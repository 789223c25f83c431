// Challenges, cycling days (journey logs) and the month grid.
#include "api.h"

#include "machinetext.h"

namespace {
// monthGrid refuses any year below this before it builds a QDate.
constexpr int kFirstGridYear = 1900;
// dayIsLogged keeps only this many leading characters of a log's date, so a value that carries a
// time after the day still matches the grid's day text.
constexpr int kDayTextLength = 10; // "yyyy-MM-dd"

// saveCyclingDays and deleteCyclingDays both use this body; deletion always passes countDay as
// true.
QVariantMap cyclingDaysBody(qlonglong challengeId, const QStringList &dates, bool countDay)
{
    // The JSON writer takes a QStringList for one text; the service wants an array.
    QVariantList days;
    // The dates keep their order, and duplicates pass through as they are; their format is not
    // checked here.
    for (const QString &date : dates)
        days << date;
    return QVariantMap{
        {QStringLiteral("challengeId"), challengeId},
        {QStringLiteral("dates"), days},
        {QStringLiteral("countDay"), countDay},
    };
}
}

void Api::fetchChallenges()
{
    // When signed out the call does nothing, and the challenge lists keep their current contents.
    if (loggedIn())
        sendGet(RequestKind::Challenges, QStringLiteral("/challenges/active"));
}

void Api::joinChallenge(qlonglong challengeId)
{
    // An id below 1 is refused here, so no request goes out for a missing challenge.
    if (!loggedIn() || challengeId < 1)
        return;
    QVariantMap body{
        {QStringLiteral("challengeId"), challengeId},
        {QStringLiteral("organisationIds"), QVariantList()},
    };
    const qlonglong bikeId = bikeIdFor(QString()); // the main bike, else the first
    // If bikeIdFor gives a result below 1, journeyBikeId is left out of the body instead of
    // sending that value.
    if (bikeId >= 1)
        body.insert(QStringLiteral("journeyBikeId"), bikeId);
    // handleChallengeAction takes the answer and asks again for the challenges and the dashboard.
    sendJson(RequestKind::ChallengeAction, QStringLiteral("PUT"), QStringLiteral("/challenges/signup"), body);
}

void Api::leaveChallenge(qlonglong challengeId)
{
    if (!loggedIn() || challengeId < 1)
        return;
    sendJson(RequestKind::ChallengeAction, QStringLiteral("POST"), QStringLiteral("/challenges/signoff"),
             QVariantMap{{QStringLiteral("challengeId"), challengeId}});
}

void Api::fetchJourneyLogs(qlonglong challengeId)
{
    if (!loggedIn() || challengeId < 1)
        return;
    // The challenge id also goes with the request, and handleJourneyLogs takes it from
    // entry.challengeId as journeyChallenge.
    sendGet(RequestKind::JourneyLogs, QStringLiteral("/journeylogs?challengeId=") + QString::number(challengeId),
            challengeId);
}

void Api::saveCyclingDays(qlonglong challengeId, const QStringList &dates, bool countDay)
{
    // An empty date list is dropped here, so the service never gets a save or delete with no days
    // in it.
    if (!loggedIn() || challengeId < 1 || dates.isEmpty())
        return;
    sendJson(RequestKind::JourneyLogAction, QStringLiteral("PUT"), QStringLiteral("/journeylog/save"),
             cyclingDaysBody(challengeId, dates, countDay), QString(), challengeId);
}

void Api::deleteCyclingDays(qlonglong challengeId, const QStringList &dates)
{
    if (!loggedIn() || challengeId < 1 || dates.isEmpty())
        return;
    sendJson(RequestKind::JourneyLogAction, QStringLiteral("DELETE"), QStringLiteral("/journeylog/delete"),
             cyclingDaysBody(challengeId, dates, true), QString(), challengeId);
}

void Api::addCyclingDay(qlonglong challengeId, const QDate &day)
{
    // An invalid date, including a default-constructed QDate, means today in local time.
    const QDate chosen = day.isValid() ? day : localNow().date();
    saveCyclingDays(challengeId, QStringList{MachineText::day(chosen)}, true);
}

// Whole weeks from Monday to Sunday around the month: 28, 35 or 42 cells.
QVariantList Api::monthGrid(int year, int month)
{
    QVariantList cells;
    // Input out of range gives an empty list rather than an error.
    if (year < kFirstGridYear || month < 1 || month > 12)
        return cells;
    const QDate first(year, month, 1);
    if (!first.isValid())
        return cells;
    // dayOfWeek runs from 1 (Monday) to 7 (Sunday). If the 1st is a Wednesday (3), addDays(1 - 3)
    // steps back two days to Monday.
    const QDate start = first.addDays(1 - first.dayOfWeek());
    // The first of the next month minus one day, so QDate handles month lengths and leap years.
    const QDate last = first.addMonths(1).addDays(-1);
    // This steps forward to Sunday. A last day that is already a Sunday (7) adds 0 days.
    const QDate end = last.addDays(7 - last.dayOfWeek());
    const QDate today = localNow().date(); // once, so that midnight cannot split the grid

    // February 2021 starts on a Monday and ends on Sunday the 28th, so it gives exactly 28 cells.
    for (QDate day = start; day <= end; day = day.addDays(1)) {
        const QString text = MachineText::day(day);
        cells << QVariantMap{
            {QStringLiteral("date"), text},
            {QStringLiteral("day"), day.day()},
            {QStringLiteral("inMonth"), day.month() == month && day.year() == year},
            {QStringLiteral("logged"), dayIsLogged(text)},
            {QStringLiteral("today"), day == today},
            {QStringLiteral("future"), day > today},
        };
    }
    return cells;
}

int Api::loggedDayCount()
{
    // This counts log entries as the service sent them, so two logs on one day count twice.
    return journeyLogs.size();
}

bool Api::dayIsLogged(const QString &date)
{
    for (const QVariant &log : qAsConst(journeyLogs)) {
        // A date "2024-05-01T08:00:00" is cut to "2024-05-01" and matches that grid cell.
        if (log.toMap().value(QStringLiteral("date")).toString().left(kDayTextLength) == date)
            return true;
    }
    return false;
}

void Api::handleChallenges(const PendingRequest &, const QVariantMap &answer)
{
    const QVariantMap challenges =
        asMap(asMap(answer.value(QStringLiteral("data"))).value(QStringLiteral("challenges")));
    // Both lists are replaced before the single challengesChanged signal, so the scene never sees
    // one updated without the other.
    openChallenges = asList(challenges.value(QStringLiteral("available")));
    myChallenges = asList(challenges.value(QStringLiteral("signedup")));
    emit challengesChanged();
}

// The dashboard's figures change with the challenge; it is asked for again
// without a sign-in test of its own.
void Api::handleChallengeAction(const PendingRequest &, const QVariantMap &)
{
    fetchChallenges();
    sendGet(RequestKind::Dashboard, QStringLiteral("/dashboard"));
}

void Api::handleJourneyLogs(const PendingRequest &entry, const QVariantMap &answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    // The candidates are tried in this order: data itself as a list, then data's "journeylogs"
    // key.
    journeyLogs = firstList({data, asMap(data).value(QStringLiteral("journeylogs"))});
    // The challenge comes from the request, not from the answer.
    journeyChallenge = entry.challengeId;
    emit journeyLogsChanged();
}

void Api::handleJourneyLogAction(const PendingRequest &entry, const QVariantMap &)
{
    // The refetch uses the challenge this action was sent for, which may differ from
    // journeyChallenge.
    fetchJourneyLogs(entry.challengeId);
    sendGet(RequestKind::Dashboard, QStringLiteral("/dashboard"));
}
