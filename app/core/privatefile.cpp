#include "privatefile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool PrivateFile::narrowFolder(const QString &path)
{
    return QFile::setPermissions(path, kFolderMode);
}

bool PrivateFile::narrowFile(const QString &path)
{
    return QFile::setPermissions(path, kFileMode);
}

bool PrivateFile::narrow(QFileDevice &file)
{
    return file.setPermissions(kFileMode);
}

namespace {
// A holder keeps the lock for one line; a process that is stopped or
// frozen while it holds it costs the waiting one no more than this.
constexpr int kLockWaitMs = 2000;
constexpr int kLockPollMs = 2;
// Renamed away under the waiting process this often in a row, the file
// is given up.
constexpr int kMaxOpens = 8;

bool lockExclusive(int fd, const QDeadlineTimer &deadline)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || deadline.hasExpired())
            return false;
        QThread::msleep(kLockPollMs);
    }
}

bool namesFile(const QByteArray &path, int fd)
{
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}
}

bool PrivateFile::openForAppend(QFile &file)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    const QDeadlineTimer deadline(kLockWaitMs);
    for (int attempt = 0; attempt < kMaxOpens; ++attempt) {
        // Created with its final mode: a file that is wide for a moment can
        // be opened by another account then and read from later.
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0)
            return false;
        if (!lockExclusive(fd, deadline)) {
            ::close(fd);
            return false;
        }
        // A holder may move the file aside (a log's older generation)
        // before it lets go; the name is then another file's.
        if (!namesFile(path, fd)) {
            ::close(fd);
            continue;
        }
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        return true;
    }
    return false;
}

bool PrivateFile::makeFolder(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    if (::mkdir(QFile::encodeName(path).constData(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    return narrowFolder(path);
}

bool PrivateFile::makeFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return errno == EEXIST && narrowFile(path);
    ::close(fd);
    return true;
}

PrivateFile::Creation PrivateFile::createWhole(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    // Hidden, and ending in neither of the names a store reads.
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        return Creation::Failed;
    if (temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0)
        return Creation::Failed;

    const QByteArray from = QFile::encodeName(temp.fileName());
    const QByteArray to = QFile::encodeName(path);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        temp.setAutoRemove(false);
        return Creation::Created;
    }
    // A file system that cannot rename without replacing can still make a
    // second name, which fails alike on a name that is taken; the
    // temporary name then goes with the temporary file.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        if (::link(from.constData(), to.constData()) == 0)
            return Creation::Created;
    }
    return errno == EEXIST ? Creation::Exists : Creation::Failed;
}
