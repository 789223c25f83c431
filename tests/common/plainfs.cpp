// A file system for tests that offers only what the plainest ones do, such
// as FAT through FUSE: files and folders, reading, writing, syncing, and
// renames that replace. No unnamed files, no hard links, no symbolic links,
// no renames that refuse to replace. Every other call goes through to a
// backing folder.
//
//   vantel-plainfs BACKING MOUNTPOINT
//
// It serves in the foreground, on one thread, until the mount goes or it
// is ended.

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
// Folder that every mount path is resolved against; it is set once in main, before fuse_main
// starts serving.
std::string backing;

// FUSE hands over paths that start with a slash and are relative to the mount, so plain
// concatenation gives the backing path: backing "/tmp/b" and "/rides/x.json" give
// "/tmp/b/rides/x.json".
std::string real(const char *path)
{
    return backing + path;
}

// Turns a system call's return into the FUSE convention: 0 on success, the negated errno on
// failure. It is only for calls whose success value carries no data.
int result(int value)
{
    return value < 0 ? -errno : 0;
}

// With an open handle it stats that descriptor, so a file already renamed or removed still
// answers. Otherwise it uses lstat, so a symbolic link in the backing folder is described rather
// than followed.
int onGetattr(const char *path, struct stat *info, fuse_file_info *file)
{
    if (file)
        return result(::fstat(int(file->fh), info));
    return result(::lstat(real(path).c_str(), info));
}

// Ignores the offset and hands every entry, "." and ".." included, to fill in one pass with no
// attributes, so attributes come from getattr per name.
int onReaddir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    DIR *dir = ::opendir(real(path).c_str());
    if (!dir)
        return -errno;
    while (const dirent *entry = ::readdir(dir))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    ::closedir(dir);
    return 0;
}

int onMkdir(const char *path, mode_t mode)
{
    return result(::mkdir(real(path).c_str(), mode));
}

int onUnlink(const char *path)
{
    return result(::unlink(real(path).c_str()));
}

int onRmdir(const char *path)
{
    return result(::rmdir(real(path).c_str()));
}

// Any flag, such as RENAME_NOREPLACE or RENAME_EXCHANGE, is refused with EINVAL, which leaves only
// the plain rename that replaces its target.
int onRename(const char *from, const char *to, unsigned int flags)
{
    if (flags)
        return -EINVAL;
    return result(::rename(real(from).c_str(), real(to).c_str()));
}

int onChmod(const char *path, mode_t mode, fuse_file_info *)
{
    return result(::chmod(real(path).c_str(), mode));
}

int onTruncate(const char *path, off_t size, fuse_file_info *file)
{
    if (file)
        return result(::ftruncate(int(file->fh), size));
    return result(::truncate(real(path).c_str(), size));
}

int onUtimens(const char *path, const timespec times[2], fuse_file_info *)
{
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// The backing descriptor is kept in fh; read, write, fsync and release use it and never the path
// again.
int onOpen(const char *path, fuse_file_info *file)
{
    const int fd = ::open(real(path).c_str(), file->flags);
    if (fd < 0)
        return -errno;
    file->fh = uint64_t(fd);
    return 0;
}

int onCreate(const char *path, mode_t mode, fuse_file_info *file)
{
    const int fd = ::open(real(path).c_str(), file->flags, mode);
    if (fd < 0)
        return -errno;
    file->fh = uint64_t(fd);
    return 0;
}

// Returns the byte count pread gave, which may be short at the end of the file, or the negated
// errno.
int onRead(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    const ssize_t n = ::pread(int(file->fh), buffer, size, offset);
    return n < 0 ? -errno : int(n);
}

int onWrite(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *file)
{
    const ssize_t n = ::pwrite(int(file->fh), buffer, size, offset);
    return n < 0 ? -errno : int(n);
}

// The descriptor from open or create ends here; the result of close is not passed on.
int onRelease(const char *, fuse_file_info *file)
{
    ::close(int(file->fh));
    return 0;
}

int onFsync(const char *, int, fuse_file_info *file)
{
    return result(::fsync(int(file->fh)));
}

int onStatfs(const char *path, struct statvfs *info)
{
    return result(::statvfs(real(path).c_str(), info));
}
}

int main(int argc, char **argv)
{
    // Exactly two operands are needed: the backing folder and the mount point.
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantel-plainfs BACKING MOUNTPOINT\n");
        return 2;
    }
    backing = argv[1];
    // Only the handlers below are filled in; link, symlink and every other operation stay unset,
    // so those calls are not served.
    fuse_operations operations {};
    operations.getattr = onGetattr;
    operations.readdir = onReaddir;
    operations.mkdir = onMkdir;
    operations.unlink = onUnlink;
    operations.rmdir = onRmdir;
    operations.rename = onRename;
    operations.chmod = onChmod;
    operations.truncate = onTruncate;
    operations.utimens = onUtimens;
    operations.open = onOpen;
    operations.create = onCreate;
    operations.read = onRead;
    operations.write = onWrite;
    operations.release = onRelease;
    operations.fsync = onFsync;
    operations.statfs = onStatfs;
    // -f keeps the server in the foreground and -s keeps it on one thread, so the global backing
    // string and the handlers are never used concurrently; fsname and subtype name the mount as it
    // appears in the mount table.
    char foreground[] = "-f";
    char oneThread[] = "-s";
    char option[] = "-o";
    char name[] = "fsname=vantel-plainfs,subtype=plainfs";
    char *args[] = {argv[0], foreground, oneThread, option, name, argv[2], nullptr};
    // Six counts the arguments before the terminating null pointer.
    return fuse_main(6, args, &operations, nullptr);
}
