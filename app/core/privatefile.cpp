#include "privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

bool PrivateFile::openForAppend(QFile &file)
{
    // Created with its final mode: a file that is wide for a moment can be
    // opened by another account then and read from later.
    const QByteArray path = QFile::encodeName(file.fileName());
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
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
