#include "privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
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
