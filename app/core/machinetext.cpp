/*
 * Formats dates and times through one C locale, built on first use and shared by every call; day()
 * is format() with the kDay pattern.
 */
#include "machinetext.h"

#include <QLocale>

namespace {
const QLocale &cLocale()
{
    static const QLocale c = QLocale::c();
    return c;
}
}

QString MachineText::format(const QDate &day, const char *pattern)
{
    return cLocale().toString(day, QLatin1String(pattern));
}

QString MachineText::day(const QDate &day)
{
    return format(day, kDay);
}

QString MachineText::format(const QDateTime &time, const char *pattern)
{
    return cLocale().toString(time, QLatin1String(pattern));
}
