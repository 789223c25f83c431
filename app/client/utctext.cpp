/*
 * Formats a valid time as UTC text through MachineText; an invalid time gives empty text.
 */
#include "utctext.h"

#include "machinetext.h"

QString utcText(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    return MachineText::format(time.toUTC(), MachineText::kDayAndTime);
}
