// The request log "verlauf.log": one line per request, answer and verdict,
// in the app's data folder, with one older generation kept as ".alt".
#include "api.h"
#include "logtext.h"
#include "machinetext.h"
#include "privatefile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The log may pass this by one line before it is moved aside.
constexpr qint64 kRotateAbove = 65536;
// How long a line waits for another process to let go of the log: a
// holder keeps it for one line, so a longer wait most likely means it is
// stopped. Short enough that the lines of one scene call stall no frame.
constexpr int kLockWaitMs = 10;

// The open file's size, -1 when it cannot be read (QFile::size() gives 0
// then, and a cut back to 0 would take every line before).
qint64 sizeOf(const QFile &file)
{
    struct stat info;
    return ::fstat(file.handle(), &info) == 0 ? qint64(info.st_size) : -1;
}

// Opens the log, noting whether its lock was found held or had.
bool openLog(QFile &file, const QDeadlineTimer &deadline, bool &lockMissed)
{
    const PrivateFile::Append opened = PrivateFile::openForAppend(file, deadline);
    if (opened != PrivateFile::Append::Failed)
        lockMissed = opened == PrivateFile::Append::LockHeld;
    return opened == PrivateFile::Append::Opened;
}
}

void Api::appendHistory(const QString &line)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;

    // Every step from here on runs under the log's lock, which every
    // process of the app takes to write it: no other process appends,
    // moves the log aside or cuts it back between them. The log tells when
    // the user rides and uploads: the user's alone.
    const QString path = folder + QStringLiteral("/verlauf.log");
    QFile file(path);
    // One wait a line, also when it moves the log aside; after a line that
    // found the lock held, lines only try it until it is had again.
    const QDeadlineTimer deadline(logLockMissed ? 0 : kLockWaitMs);
    if (!openLog(file, deadline, logLockMissed))
        return;
    qint64 before = sizeOf(file);
    if (before > kRotateAbove) {
        // Moved aside while locked, replacing the older generation at once;
        // a process waiting for the lock then finds the name taken by the
        // new log and writes there.
        const QString older = path + QStringLiteral(".alt");
        if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(older).constData()) != 0)
            return;
        PrivateFile::narrowFile(older);
        file.close();
        file.setFileName(path);
        if (!openLog(file, deadline, logLockMissed))
            return;
        before = sizeOf(file);
    }
    if (before < 0)
        return;

    // One entry, one line, escaped here alone: text from the service (an
    // error code) must not be able to add lines of its own, steer a
    // terminal or pass for an escape.
    const QString flat = escapedForLog(line);
    const QString stamped = MachineText::format(QDateTime::currentDateTime(), MachineText::kDayAndTime)
        + QLatin1Char(' ') + flat + QLatin1Char('\n');
    // A line that does not fit whole is cut back off, so that the log holds
    // no torn line for the next one to run into; only this line's bytes lie
    // past `before`. A write that wrote nothing leaves the file as it was.
    const QByteArray bytes = stamped.toUtf8();
    const qint64 written = file.write(bytes);
    if (written > 0 && written < bytes.size())
        ::ftruncate(file.handle(), before);
}
