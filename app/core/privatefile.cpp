#include "privatefile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// Files made with their final mode: one that is wide for a moment can be
// opened by another account then and read from later.
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// A new file for writing that no one had: -1 with errno set, EEXIST when
// the name is taken.
int createNew(const QByteArray &path)
{
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
}
}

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
constexpr int kLockPollMs = 1;
// Renamed away under the waiting process this often in a row, the file
// is given up.
constexpr int kMaxOpens = 8;

enum class Lock { Had, Held, Refused };

Lock lockExclusive(int fd, const QDeadlineTimer &deadline)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Lock::Had;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return Lock::Refused;
        if (deadline.hasExpired())
            return Lock::Held;
        QThread::msleep(kLockPollMs);
    }
}

enum class Naming { Own, Other, Unknown };

// Whether a name refers to an open file. Exact without time stamps: a file
// held open keeps its number. Unknown when the name cannot be looked up.
Naming naming(const QByteArray &path, int fd)
{
    struct stat opened;
    struct stat named;
    if (::fstat(fd, &opened) != 0)
        return Naming::Unknown;
    if (::stat(path.constData(), &named) != 0)
        return errno == ENOENT ? Naming::Other : Naming::Unknown;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino ? Naming::Own : Naming::Other;
}
}

PrivateFile::Append PrivateFile::openForAppend(QFile &file, const QDeadlineTimer &deadline)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    for (int attempt = 0; attempt < kMaxOpens; ++attempt) {
        // Without waiting: a FIFO at the name would block the caller for good
        // (no effect on a regular file, the only kind written to).
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, kOwnerOnly);
        if (fd < 0)
            return Append::Failed;
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return Append::Failed;
        }
        const Lock lock = lockExclusive(fd, deadline);
        if (lock != Lock::Had) {
            ::close(fd);
            return lock == Lock::Held ? Append::LockHeld : Append::Failed;
        }
        // A holder may move the file aside (a log's older generation)
        // before it lets go; the name is then another file's.
        if (naming(path, fd) != Naming::Own) {
            ::close(fd);
            continue;
        }
        ::fchmod(fd, kOwnerOnly);
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return Append::Failed;
        }
        return Append::Opened;
    }
    return Append::Failed;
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
    const int fd = createNew(QFile::encodeName(path));
    if (fd < 0)
        return errno == EEXIST && narrowFile(path);
    ::close(fd);
    return true;
}

namespace {
constexpr int kTemporaryLetters = 6;
constexpr int kTemporaryTries = 64;

// A full, failing or read-only disk: every way of making a file meets it
// again, so it fails the write at once.
bool diskFailure(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == EFBIG;
}

// Whether a sync did what can be done: a file system that has no sync for
// a file or folder at all is taken as it is.
bool synced(int result)
{
    return result == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    const int fd;
};

// The bytes written whole, then synced; false with errno set otherwise.
bool fillAndSync(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        left -= written;
    }
    return synced(::fsync(fd));
}

// A new hidden temporary file beside `path`, open for writing, its name in
// `name`; -1 with errno set when none can be made.
int openTemporary(const QString &path, QByteArray *name)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const QFileInfo target(path);
    const QByteArray prefix =
        QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.'));
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
        *name = prefix;
        for (int i = 0; i < kTemporaryLetters; ++i)
            name->append(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
        const int fd = createNew(*name);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

qint64 nanoseconds(qint64 seconds, quint32 fraction)
{
    return seconds * 1000000000 + fraction;
}

// A file as looked up: which it is, its type and when its bytes last
// changed.
struct Looked
{
    PrivateFile::FileId file;
    mode_t mode = 0;
    qint64 modifiedMs = 0;
};

// statx refused for good (an old kernel, a seccomp filter): fstat and lstat
// tell all but the birth time.
std::atomic<bool> statxRefused {false};

// Looks up an open descriptor, or the name `path` when one is given
// without following a link; false with errno set when that fails. The
// birth time is taken where the file system keeps one.
bool look(int fd, const char *path, Looked *looked)
{
    if (!statxRefused) {
        struct statx info;
        if (::statx(path ? AT_FDCWD : fd, path ? path : "", path ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH,
                    STATX_BASIC_STATS | STATX_BTIME, &info)
            == 0) {
            looked->file.device = makedev(info.stx_dev_major, info.stx_dev_minor);
            looked->file.inode = info.stx_ino;
            // A file system may flag a birth time it does not keep, as 0.
            looked->file.born = (info.stx_mask & STATX_BTIME) && (info.stx_btime.tv_sec || info.stx_btime.tv_nsec);
            looked->file.bornNs = nanoseconds(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
            looked->file.changedNs = nanoseconds(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec);
            looked->file.size = qint64(info.stx_size);
            looked->mode = info.stx_mode;
            looked->modifiedMs = nanoseconds(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec) / 1000000;
            return true;
        }
        if (errno != ENOSYS && errno != EPERM)
            return false;
        statxRefused = true;
    }
    struct stat info;
    if ((path ? ::lstat(path, &info) : ::fstat(fd, &info)) != 0)
        return false;
    looked->file.device = info.st_dev;
    looked->file.inode = info.st_ino;
    looked->file.changedNs = nanoseconds(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    looked->file.size = info.st_size;
    looked->mode = info.st_mode;
    looked->modifiedMs = nanoseconds(info.st_mtim.tv_sec, info.st_mtim.tv_nsec) / 1000000;
    return true;
}

// Which file an open descriptor refers to, as it is now; a null one in the
// unlikely case that it cannot be told, which matches no name.
PrivateFile::FileId idOfOpen(int fd)
{
    Looked looked;
    return look(fd, nullptr, &looked) ? looked.file : PrivateFile::FileId();
}

enum class Claim { Created, Exists, Displaced, Failed, Refused };

// What a call that failed to make a file or to claim its name says: the name
// is taken, the disk failed, or the file system refused this way.
Claim refusal(int error)
{
    if (error == EEXIST)
        return Claim::Exists;
    return diskFailure(error) ? Claim::Failed : Claim::Refused;
}

// A way of claiming a name that the file system or a sandbox refuses for
// good, so that this process need not try it again; other errors, such as
// too many links or too little memory, may pass.
bool refusedForGood(int error)
{
    return error == EPERM || error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

// Ways refused for good once: trying them again would write every new file
// twice. Kept for the whole process, which is sound as the app keeps one
// rides folder per process: what that folder's file system refused once, it
// refuses for every later file.
std::atomic<bool> unnamedLinkRefused {false};
std::atomic<bool> noReplaceRenameRefused {false};
std::atomic<bool> linkRefused {false};

// An unnamed file in the folder, linked to the name once it is whole: no
// other name ever exists, and a taken name refuses the link. Linking the
// descriptor itself would need a privilege; its name in /proc does not,
// but /proc may be missing or closed to the process.
Claim linkUnnamed(const QString &path, const QByteArray &bytes, PrivateFile::Written &written)
{
    if (unnamedLinkRefused)
        return Claim::Refused;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const Descriptor file(::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kOwnerOnly));
    if (file.fd < 0)
        return refusal(errno) == Claim::Failed ? Claim::Failed : Claim::Refused;
    if (!fillAndSync(file.fd, bytes))
        return Claim::Failed;
    const QByteArray unnamed = "/proc/self/fd/" + QByteArray::number(file.fd);
    if (::linkat(AT_FDCWD, unnamed.constData(), AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW) == 0) {
        written.file = idOfOpen(file.fd);
        return Claim::Created;
    }
    const int error = errno;
    const Claim claim = refusal(error);
    // No /proc, or one closed to the process, stays so.
    if (claim == Claim::Refused && (refusedForGood(error) || error == ENOENT || error == EACCES))
        unnamedLinkRefused = true;
    return claim;
}

// Removes a temporary name; one that stays is told to the caller.
void removeTemporary(const QByteArray &temporary, PrivateFile::Written &written)
{
    if (::unlink(temporary.constData()) != 0 && errno != ENOENT)
        written.leftover = QFile::decodeName(temporary);
}

// What a way of claiming a name gave; a refusal for good is remembered.
Claim claimBy(std::atomic<bool> &refused, int result)
{
    if (result == 0)
        return Claim::Created;
    const int error = errno;
    const Claim claim = refusal(error);
    if (claim == Claim::Refused && refusedForGood(error))
        refused = true;
    return claim;
}

// A hidden temporary file that takes the name by a rename that does not
// replace or, where the file system lacks that, by a second name, which a
// taken name refuses alike. The temporary name goes in every case.
Claim renameTemporary(const QString &path, const QByteArray &bytes, PrivateFile::Written &written)
{
    if (noReplaceRenameRefused && linkRefused)
        return Claim::Refused;
    QByteArray temporary;
    const Descriptor file(openTemporary(path, &temporary));
    if (file.fd < 0)
        return refusal(errno) == Claim::Failed ? Claim::Failed : Claim::Refused;
    const QByteArray to = QFile::encodeName(path);
    Claim claim = Claim::Failed;
    bool renamed = false;
    if (fillAndSync(file.fd, bytes)) {
        claim = noReplaceRenameRefused
            ? Claim::Refused
            : claimBy(noReplaceRenameRefused,
                      ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE));
        renamed = claim == Claim::Created;
        if (claim == Claim::Refused && !linkRefused)
            claim = claimBy(linkRefused, ::link(temporary.constData(), to.constData()));
    }
    if (!renamed)
        removeTemporary(temporary, written);
    // Seen after the names changed, which changes the file's change time.
    if (claim == Claim::Created)
        written.file = idOfOpen(file.fd);
    return claim;
}

// The name itself, made exclusively and written in place: a file system
// that allows nothing else still stores the ride, though a crash can leave
// the file torn. Until it is synced, another process may take the file for
// a damaged one and replace it: the name is looked at once more then. A
// write that fails takes the name back while it is still this one's; one
// that cannot is told to the caller, as the name may hold the bytes whole.
Claim createInPlace(const QString &path, const QByteArray &bytes, PrivateFile::Written &written)
{
    const QByteArray name = QFile::encodeName(path);
    const Descriptor file(createNew(name));
    if (file.fd < 0)
        return errno == EEXIST ? Claim::Exists : Claim::Failed;
    const bool whole = fillAndSync(file.fd, bytes);
    const Naming named = naming(name, file.fd);
    if (!whole) {
        written.nameStays = named == Naming::Unknown
            || (named == Naming::Own && ::unlink(name.constData()) != 0 && errno != ENOENT);
        return Claim::Failed;
    }
    if (named == Naming::Other)
        return Claim::Displaced;
    written.file = idOfOpen(file.fd);
    return Claim::Created;
}
}

PrivateFile::Creation PrivateFile::createWhole(const QString &path, const QByteArray &bytes, Written *written)
{
    *written = Written();
    Claim claim = linkUnnamed(path, bytes, *written);
    if (claim == Claim::Refused)
        claim = renameTemporary(path, bytes, *written);
    if (claim == Claim::Refused)
        claim = createInPlace(path, bytes, *written);
    switch (claim) {
    case Claim::Created:
        return Creation::Created;
    case Claim::Exists:
        return Creation::Exists;
    case Claim::Displaced:
        return Creation::Displaced;
    case Claim::Failed:
    case Claim::Refused:
        break;
    }
    return Creation::Failed;
}

bool PrivateFile::replaceWhole(const QString &path, const QByteArray &bytes, Written *written)
{
    *written = Written();
    QByteArray temporary;
    const Descriptor file(openTemporary(path, &temporary));
    if (file.fd < 0)
        return false;
    if (fillAndSync(file.fd, bytes) && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0) {
        // Seen after the rename, which changes the file's change time.
        written->file = idOfOpen(file.fd);
        return true;
    }
    removeTemporary(temporary, *written);
    return false;
}

bool PrivateFile::takeBack(const QString &path, const FileId &file)
{
    const QByteArray name = QFile::encodeName(path);
    Looked named;
    if (!look(-1, name.constData(), &named))
        return errno == ENOENT || errno == ENOTDIR;
    return named.file != file || ::unlink(name.constData()) == 0 || errno == ENOENT;
}

PrivateFile::Reading PrivateFile::readRegular(const QString &path, QByteArray *bytes, FileId *file,
                                              qint64 *modifiedMs)
{
    const Descriptor opened(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.fd < 0)
        return Reading::NotOpened;
    Looked looked;
    if (!look(opened.fd, nullptr, &looked) || !S_ISREG(looked.mode))
        return Reading::Unreadable;
    if (file)
        *file = looked.file;
    if (modifiedMs)
        *modifiedMs = looked.modifiedMs;
    QFile reader;
    if (!reader.open(opened.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Reading::Unreadable;
    *bytes = reader.readAll();
    return reader.error() == QFileDevice::NoError ? Reading::Read : Reading::Unreadable;
}

bool PrivateFile::syncFolder(const QString &path)
{
    const Descriptor folder(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.fd >= 0 && synced(::fsync(folder.fd));
}

QString PrivateFile::leftoverOf(const QString &name)
{
    const int dot = name.size() - kTemporaryLetters - 1;
    if (dot < 2 || !name.startsWith(QLatin1Char('.')) || name.at(dot) != QLatin1Char('.'))
        return QString();
    for (int i = dot + 1; i < name.size(); ++i) {
        const ushort c = name.at(i).unicode();
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return QString();
    }
    return name.mid(1, dot - 1);
}
