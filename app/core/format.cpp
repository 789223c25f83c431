#include "format.h"

#include <QLocale>

namespace {
constexpr int kSecondsPerHour = 3600;
constexpr double kKmhPerMetrePerSecond = 3.6;
}

Format::Format(QObject *parent)
    : QObject(parent)
{
}

QString Format::kilometres(double metres) const
{
    const double km = metres / 1000.0;
    return QLocale().toString(km, 'f', km < 10.0 ? 2 : 1);
}

QString Format::metres(double metres) const
{
    return QLocale().toString(qRound64(metres));
}

QString Format::duration(int seconds) const
{
    const int s = qMax(seconds, 0);
    const QChar zero(QLatin1Char('0'));
    if (s < kSecondsPerHour)
        return QStringLiteral("%1:%2 min").arg(s / 60).arg(s % 60, 2, 10, zero);
    return QStringLiteral("%1:%2 h").arg(s / kSecondsPerHour).arg((s % kSecondsPerHour) / 60, 2, 10, zero);
}

QString Format::speed(double metresPerSecond) const
{
    if (!(metresPerSecond > 0))
        return QString(QChar(0x2013));
    return QLocale().toString(metresPerSecond * kKmhPerMetrePerSecond, 'f', 1);
}

QString Format::day(QDateTime when) const
{
    if (!when.isValid())
        return QString();
    return QLocale().toString(when.toLocalTime().date(), QLocale::ShortFormat);
}

QString Format::dayAndTime(QDateTime when) const
{
    if (!when.isValid())
        return QString();
    const QDateTime local = when.toLocalTime();
    return QLocale().toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + local.time().toString(QStringLiteral("HH:mm"));
}
