#ifndef SMALLSTORAGE_H
#define SMALLSTORAGE_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

// A small file system of a test's own, as on a phone that is nearly full:
// a tmpfs in a mount namespace of the test process, so that nothing is
// mounted for anyone else and everything goes when the process ends. Only
// root can have one; tests that need one skip without.
namespace SmallStorage {
constexpr qint64 kBlock = 4096;

inline QString &unavailableReason()
{
    static QString reason = QStringLiteral("no mount namespace was asked for");
    return reason;
}

// Call first thing in main, while the process has its only thread: the
// namespace is the calling thread's, and the children's started later.
inline void enterPrivateMounts()
{
    if (::geteuid() != 0) {
        unavailableReason() = QStringLiteral("mounting a small file system needs root");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0
        || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        unavailableReason() = QStringLiteral("no mount namespace of its own: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    unavailableReason().clear();
}

inline bool available()
{
    return unavailableReason().isEmpty();
}

// A tmpfs of `bytes` on a folder, for one scope.
class Tmpfs
{
public:
    Tmpfs(const QString &folder, qint64 bytes) : root(folder)
    {
        QDir().mkpath(root);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("tmpfs", path(root).constData(), "tmpfs", 0, options.constData()) != 0) {
            failure = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted = true;
    }
    ~Tmpfs()
    {
        if (filler >= 0)
            ::close(filler);
        for (auto it = readOnly.crbegin(); it != readOnly.crend(); ++it)
            ::umount2(path(*it).constData(), MNT_DETACH);
        if (mounted)
            ::umount2(path(root).constData(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;

    bool isMounted() const { return mounted; }
    QString error() const { return failure; }
    QString folder() const { return root; }

    qint64 freeBlocks() const
    {
        struct statvfs info {};
        if (::statvfs(path(root).constData(), &info) != 0)
            return -1;
        return qint64(info.f_bavail) * qint64(info.f_frsize) / kBlock;
    }

    // Fills the file system with a hidden filler file until exactly
    // `blocks` blocks stay free; called again, it frees more or takes more.
    bool leaveFree(qint64 blocks)
    {
        if (filler < 0) {
            filler = ::open(path(root + QStringLiteral("/.filler")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (filler < 0)
                return false;
        }
        static const QByteArray chunk(64 * 1024, 'f');
        for (qint64 chunkSize = chunk.size(); chunkSize >= 1; chunkSize /= 16) {
            while (::write(filler, chunk.constData(), size_t(chunkSize)) > 0) {
            }
        }
        const off_t full = ::lseek(filler, 0, SEEK_END);
        const qint64 fullBlocks = (full + kBlock - 1) / kBlock;
        if (fullBlocks < blocks || ::ftruncate(filler, off_t((fullBlocks - blocks) * kBlock)) != 0)
            return false;
        ::lseek(filler, 0, SEEK_END);
        return freeBlocks() == blocks;
    }

    // Mounts a folder inside over itself read-only, as a card locked
    // against writing would be; root cannot write there either.
    bool makeReadOnly(const QString &inner)
    {
        if (::mount(path(inner).constData(), path(inner).constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        readOnly.append(inner);
        return ::mount(nullptr, path(inner).constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }

    bool makeWritable(const QString &inner)
    {
        if (!readOnly.removeOne(inner))
            return false;
        return ::umount2(path(inner).constData(), MNT_DETACH) == 0;
    }

private:
    static QByteArray path(const QString &name) { return QFile::encodeName(name); }

    QString root;
    QString failure;
    bool mounted = false;
    int filler = -1;
    QStringList readOnly;
};
}

#endif
