#include "format.h"

#include <QLocale>

#include <cmath>

namespace {
constexpr int kSecondsPerHour = 3600;
constexpr double kKmhPerMetrePerSecond = 3.6;
// Below 2^62 every double rounds to a qint64 without overflow.
constexpr double kRoundableBound = 4611686018427387904.0;

// A value that is not a number (the scene hands over undefined as NaN)
// shows as no distance at all.
double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}
}

Format::Format(QObject *parent)
    : QObject(parent)
{
}

QString Format::kilometres(double metres) const
{
    const double km = finiteOrZero(metres) / 1000.0;
    return QLocale().toString(km, 'f', km < 10.0 ? 2 : 1);
}

QString Format::metres(double metres) const
{
    const double m = finiteOrZero(metres);
    // Beyond qint64 a double is a whole number already; rounding it would overflow.
    if (std::fabs(m) >= kRoundableBound)
        return QLocale().toString(m, 'f', 0);
    return QLocale().toString(qRound64(m));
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
    if (!(metresPerSecond > 0) || std::isinf(metresPerSecond))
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
    // Date and time in one locale; QTime::toString would take the system's.
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), QStringLiteral("HH:mm"));
}
