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

enum class Creation { Created, Exists, Failed };
// Writes a new file whole and gives it its name only if no file has it, also
// one another process has just made: an existing file is never replaced. The
// name is claimed the first way the file system allows: an unnamed file
// linked to it, so that no other name ever exists; a hidden temporary file
// renamed without replacing, or linked to it; last, the name created
// exclusively and written in place (a crash can then leave it torn). On all
// other ways the name only ever shows the whole file. A way the file system
// refuses gives way to the next; a full or failing disk fails at once. The
// bytes are on the disk when the name appears; the folder is not synced. A
// file that cannot be written whole leaves nothing behind.
Creation createWhole(const QString &path, const QByteArray &bytes);

// Replaces a file, or makes it, through a hidden temporary file renamed
// over it: the name shows the old bytes or the new ones, never a torn file.
bool replaceWhole(const QString &path, const QByteArray &bytes);

// Syncs a folder, so that names made or removed in it outlast a power cut.
// True too on a file system that cannot sync a folder.
bool syncFolder(const QString &path);

// The name of the file that a temporary file of the two writers above
// stood for ("." + name + "." + six letters or digits), or a null text
// when `name` is no such file. Only a write that was killed leaves one.
QString leftoverOf(const QString &name);
}

#endif
