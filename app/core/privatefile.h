#ifndef PRIVATEFILE_H
#define PRIVATEFILE_H

#include <QDeadlineTimer>
#include <QFileDevice>
#include <QString>

class QFile;

// Files that tell where and when the user rides are the user's alone,
// whatever the umask: folders 0700, files 0600. Narrowing is best effort
// (a file system without modes refuses it), so that no ride is lost to it.
namespace PrivateFile {
constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kFolderMode = kFileMode | QFileDevice::ExeOwner;

// Narrow an existing folder or file to its owner; an open file is best
// narrowed before anything is written to it.
bool narrowFolder(const QString &path);
bool narrowFile(const QString &path);
bool narrow(QFileDevice &file);

// Opens a file for appending text, creating it readable by its owner
// alone; an existing file is narrowed as well. Unbuffered, so that a write
// that comes up short says so at once and can be cut back. The file comes
// with an exclusive flock, held until it is closed, and is the one that has
// the name at that moment: one that another process renamed away while
// this one waited for it is let go and the new one opened. Without the
// lock, cutting back could take another process's bytes, so the open
// fails when the lock is refused (some network file systems), and gives
// LockHeld when another process still holds it at the deadline (one that
// has already passed tries once). Only a regular file is opened.
enum class Append { Opened, LockHeld, Failed };
Append openForAppend(QFile &file, const QDeadlineTimer &deadline);

// A folder (missing parents made as usual) and an empty file in it that
// are their owner's alone from the moment they exist; ones that are there
// already are narrowed. Made before a writer that takes the mode of the
// file it replaces, such as QSettings, fills the file.
bool makeFolder(const QString &path);
bool makeFile(const QString &path);

// Which file a name refers to. Where the file system keeps birth times, a
// file made anew under a freed inode number has another birth time (unless
// made within the same tick of the kernel's clock), and a file changed in
// place stays the same file. Without them, a file system may give a new
// file a freed number at once: change time and size then tell the file as
// it was when last seen, and a file changed since counts as another.
struct FileId
{
    quint64 device = 0;
    quint64 inode = 0;
    bool born = false; // whether bornNs is known
    qint64 bornNs = 0;
    qint64 changedNs = 0;
    qint64 size = 0;

    bool operator==(const FileId &other) const
    {
        if (device != other.device || inode != other.inode)
            return false;
        if (born && other.born)
            return bornNs == other.bornNs;
        return changedNs == other.changedNs && size == other.size;
    }
    bool operator!=(const FileId &other) const { return !(*this == other); }
};

// What a writer below left: the file that has the name now, a temporary
// name that could not be removed after a failure (null when there is
// none), so that it can be taken later without a listing, and whether a
// failed write left the name itself, which then may hold its bytes whole.
struct Written
{
    FileId file;
    QString leftover;
    bool nameStays = false;
};

enum class Creation { Created, Exists, Displaced, Failed };
// Writes a new file whole and gives it its name only if no file has it, also
// one another process has just made: an existing file is never replaced. The
// name is claimed the first way the file system allows: an unnamed file
// linked to it, so that no other name ever exists; a hidden temporary file
// renamed without replacing, or linked to it; last, the name created
// exclusively and written in place (a crash can then leave it torn). Such a
// name that refers to another file once it is synced was replaced by
// another process meanwhile: Displaced. A name that cannot be looked up
// then counts as made. On all other ways the name only ever shows the
// whole file. A way the file system refuses gives way to the next, and one
// refused for good is not tried again by this process; a full or failing
// disk fails at once. The bytes are on the disk when the name appears; the
// folder is not synced. A file that cannot be written whole leaves nothing
// behind, but for what `written` tells.
Creation createWhole(const QString &path, const QByteArray &bytes, Written *written);

// Replaces a file, or makes it, through a hidden temporary file renamed
// over it: the name shows the old bytes or the new ones, never a torn file.
bool replaceWhole(const QString &path, const QByteArray &bytes, Written *written);

// Removes a name only while it refers to `file`, so that a file another
// process made there since stays. True when the name no longer refers to
// it: removed now, or gone or another file's already.
bool takeBack(const QString &path, const FileId &file);

enum class Reading { Read, NotOpened, Unreadable };
// Reads a file whole, opened without waiting (a FIFO or a device at the
// name would block the caller for good, a terminal could become the
// process's own) and only when it is a regular file; anything else is
// Unreadable. NotOpened with errno set when the open failed. `file` and
// `modifiedMs` (since the epoch) tell which file was read and when it last
// changed.
Reading readRegular(const QString &path, QByteArray *bytes, FileId *file = nullptr, qint64 *modifiedMs = nullptr);

// Syncs a folder, so that names made or removed in it outlast a power cut.
// True too on a file system that cannot sync a folder.
bool syncFolder(const QString &path);

// The name of the file that a temporary file of the two writers above
// stood for ("." + name + "." + six letters or digits), or a null text
// when `name` is no such file. Only a write that was killed leaves one.
QString leftoverOf(const QString &name);
}

#endif
