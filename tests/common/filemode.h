#ifndef FILEMODE_H
#define FILEMODE_H

#include <QFile>
#include <QString>

#include <sys/stat.h>

// File modes as the system has them, for the checks that files holding the
// user's rides are the user's alone.
namespace FileMode {
// The permission bits of a path, or -1 when it does not exist.
inline int of(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

inline bool set(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// The usual umask 022 for one scope, whatever the test runner's is.
class UsualUmask
{
public:
    UsualUmask() : saved(::umask(022)) {}
    ~UsualUmask() { ::umask(saved); }
    UsualUmask(const UsualUmask &) = delete;
    UsualUmask &operator=(const UsualUmask &) = delete;

private:
    mode_t saved;
};
}

#endif
