// Distance goals: the user's goals, templates, saving and selecting.
#include "api.h"

#include "deployment.h"
#include "machinetext.h"

#include <QCryptographicHash>

namespace {
// A new goal without dates runs from today for this long.
constexpr int kDefaultGoalMonths = 3;

QVariantMap goalBody(qlonglong goalId)
{
    return QVariantMap{{QStringLiteral("goalId"), goalId}};
}
}

void Api::fetchGoals()
{
    if (loggedIn())
        sendGet(RequestKind::Goals, QStringLiteral("/goals"));
}

void Api::saveGoal(const QString &name, const QString &beschreibung, double kilometer, const QDate &von,
                   const QDate &bis, qlonglong goalId)
{
    const QString trimmed = name.trimmed();
    if (!loggedIn() || trimmed.isEmpty())
        return;
    const QDate today = localNow().date();
    // The service checks this digest of the salt; like the salt itself it is
    // never printed.
    const QByteArray secure =
        QCryptographicHash::hash(QByteArray(Deployment::loginSalt), QCryptographicHash::Md5).toHex();
    const QVariantMap body{
        {QStringLiteral("secure"), QString::fromLatin1(secure)},
        {QStringLiteral("name"), trimmed},
        // Always a text: an empty one from the scene may come as a null
        // string, which the JSON writer would send as null.
        {QStringLiteral("description"), beschreibung.isNull() ? QString(QLatin1String("")) : beschreibung},
        {QStringLiteral("distance"), kilometer},
        {QStringLiteral("dateStart"), MachineText::day(von.isValid() ? von : today)},
        {QStringLiteral("dateEnd"), MachineText::day(bis.isValid() ? bis : today.addMonths(kDefaultGoalMonths))},
        // A null id asks for a new goal.
        {QStringLiteral("goalId"), goalId >= 1 ? QVariant(goalId) : QVariant()},
    };
    sendJson(RequestKind::GoalAction, QStringLiteral("POST"), QStringLiteral("/goal/save"), body);
}

void Api::deleteGoal(qlonglong goalId)
{
    if (loggedIn() && goalId >= 1)
        sendJson(RequestKind::GoalAction, QStringLiteral("DELETE"), QStringLiteral("/goal/delete"), goalBody(goalId));
}

void Api::selectGoal(qlonglong goalId, bool dabei)
{
    if (!loggedIn() || goalId < 1)
        return;
    sendJson(RequestKind::GoalAction, QStringLiteral("POST"),
             dabei ? QStringLiteral("/goal/select") : QStringLiteral("/goal/unselect"), goalBody(goalId));
}

void Api::handleGoals(const PendingRequest &, const QVariantMap &answer)
{
    const QVariantMap data = asMap(answer.value(QStringLiteral("data")));
    // A goal both personal and selected is listed twice, as the service has it.
    goals = asList(data.value(QStringLiteral("personal"))) + asList(data.value(QStringLiteral("selected")));
    goalTemplates = asList(data.value(QStringLiteral("predefined")));
    emit goalsChanged();
}

void Api::handleGoalAction(const PendingRequest &, const QVariantMap &)
{
    fetchGoals();
}
