#ifndef PRIVATEFILE_H
#define PRIVATEFILE_H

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
// this one waited for it is let go and the new one opened. Fails when the
// lock is refused (some network file systems) or not had within a bound:
// without it, cutting back could take another process's bytes.
bool openForAppend(QFile &file);

// A folder (missing parents made as usual) and an empty file in it that
// are their owner's alone from the moment they exist; ones that are there
// already are narrowed. Made before a writer that takes the mode of the
// file it replaces, such as QSettings, fills the file.
bool makeFolder(const QString &path);
bool makeFile(const QString &path);

enum class Creation { Created, Exists, Failed };
// Writes a new file whole: the bytes go to a temporary file in the same
// folder, which then takes the name only if no file has it, also one
// another process has just made. A file that cannot be written whole
// leaves nothing behind.
Creation createWhole(const QString &path, const QByteArray &bytes);
}

#endif
