// Distance goals: the user's goals, templates, saving and selecting.
#include "api.h"

void Api::fetchGoals()
{
}

void Api::saveGoal(const QString &name, const QString &beschreibung, double kilometer, const QDate &von,
                   const QDate &bis, qlonglong goalId)
{
    Q_UNUSED(name)
    Q_UNUSED(beschreibung)
    Q_UNUSED(kilometer)
    Q_UNUSED(von)
    Q_UNUSED(bis)
    Q_UNUSED(goalId)
}

void Api::deleteGoal(qlonglong goalId)
{
    Q_UNUSED(goalId)
}

void Api::selectGoal(qlonglong goalId, bool dabei)
{
    Q_UNUSED(goalId)
    Q_UNUSED(dabei)
}

void Api::handleGoals(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}

void Api::handleGoalAction(const PendingRequest &entry, const QVariantMap &answer)
{
    Q_UNUSED(entry)
    Q_UNUSED(answer)
}
