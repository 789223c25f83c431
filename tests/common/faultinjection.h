#ifndef FAULTINJECTION_H
#define FAULTINJECTION_H

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <sys/types.h>

// Children of a test that run with the preload library of faultinject.cpp:
// chosen system calls fail, or the child is killed or stopped right before
// one. A test program that uses it is built with FAULT_INJECTION.
namespace FaultInjection {
#ifdef VANTEL_FAULTINJECT_LIBRARY
inline QString library()
{
    return QStringLiteral(VANTEL_FAULTINJECT_LIBRARY);
}
#endif

// `env` with the library preloaded and `rules` (call[@text][#n]=action;...)
// in force. A sanitizer runtime would insist on being loaded first.
inline QProcessEnvironment withFaults(QProcessEnvironment env, const QString &rules)
{
    env.insert(QStringLiteral("LD_PRELOAD"), library());
    env.insert(QStringLiteral("VANTEL_FAULTS"), rules);
    QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.isEmpty())
        asan += QLatin1Char(':');
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral("verify_asan_link_order=0"));
    return env;
}

// Whether a process has come to a stop (a "stop" rule), waiting up to
// `ms` for it.
inline bool waitStopped(qint64 pid, int ms)
{
    QElapsedTimer clock;
    clock.start();
    do {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            // "pid (name) S ...": the state follows the last ')'.
            const QByteArray line = stat.readAll();
            const int close = line.lastIndexOf(')');
            if (close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'T')
                return true;
        }
        QThread::msleep(5);
    } while (clock.elapsed() < ms);
    return false;
}
}

#endif
