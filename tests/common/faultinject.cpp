// A preload library for tests: makes chosen system calls of a process fail,
// or kills or stops the process right before them, as a file system that
// lacks a feature, a full disk, a dying battery or a second process between
// two steps would. Loaded with LD_PRELOAD into a child process of a test.
//
// VANTEL_FAULTS holds rules separated by ';', each
//     call[@text][#n]=action
// call:   open_tmpfile (an open with O_TMPFILE), open (any other open),
//         link, linkat, rename, renameat2, unlink, read, write, ftruncate,
//         fsync, fdatasync, flock, stat (a look-up of a name that follows
//         links: stat, stat64 or statx of a path), statx (any statx, as a
//         kernel without it or a seccomp filter refuses)
// @text:  only calls whose path holds this text: the new name for link and
//         rename calls, the folder for open_tmpfile, the file an fd names
//         for the calls that take one
// #n:     only the n-th call that matches (from 1); else every one
// action: an errno name (EPERM, EINVAL, ...): the call fails with it;
//         kill: SIGKILL right before the call; stop: SIGSTOP right before
//         it, the call runs once the process is continued;
//         short: a write writes only the first half of its bytes (at
//         least one, so that a writer that retries comes to an end).
//
// It allocates nothing itself, since it runs inside any call of the process,
// even one from the allocator.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
enum class Action { Fail, Kill, Stop, Short };

// Trivial, so that the table is zero from the start and no initializer of
// its own can run after the rules were read into it.
struct Rule
{
    char call[16];
    char text[256];
    long nth; // 0: every matching call
    Action action;
    int error;
    std::atomic<long> seen;
};

constexpr int kMaxRules = 16;
Rule rules[kMaxRules];
int ruleCount = 0;

struct ErrnoName
{
    const char *name;
    int value;
};
constexpr ErrnoName kErrnos[] = {
    {"EPERM", EPERM},     {"ENOENT", ENOENT},         {"EIO", EIO},       {"EACCES", EACCES},
    {"EEXIST", EEXIST},   {"EXDEV", EXDEV},           {"EINVAL", EINVAL}, {"EFBIG", EFBIG},
    {"ENOSPC", ENOSPC},   {"EROFS", EROFS},           {"EMLINK", EMLINK}, {"ENOSYS", ENOSYS},
    {"ENOLCK", ENOLCK},   {"EOPNOTSUPP", EOPNOTSUPP}, {"EISDIR", EISDIR}, {"EDQUOT", EDQUOT},
    {"ENAMETOOLONG", ENAMETOOLONG}, {"ENOMEM", ENOMEM},
};

void copyBounded(char *to, size_t size, const char *from, size_t length)
{
    if (length >= size)
        length = size - 1;
    std::memcpy(to, from, length);
    to[length] = '\0';
}

bool parseAction(Rule &rule, const char *text, size_t length)
{
    auto is = [&](const char *word) { return std::strlen(word) == length && std::strncmp(text, word, length) == 0; };
    if (is("kill")) {
        rule.action = Action::Kill;
        return true;
    }
    if (is("stop")) {
        rule.action = Action::Stop;
        return true;
    }
    if (is("short")) {
        rule.action = Action::Short;
        return true;
    }
    for (const ErrnoName &e : kErrnos) {
        if (is(e.name)) {
            rule.action = Action::Fail;
            rule.error = e.value;
            return true;
        }
    }
    return false;
}

// call[@text][#n]=action
bool parseRule(Rule &rule, const char *begin, const char *end)
{
    const char *equals = static_cast<const char *>(std::memchr(begin, '=', size_t(end - begin)));
    if (!equals)
        return false;
    const char *head = begin;
    const char *headEnd = equals;
    const char *hash = static_cast<const char *>(std::memchr(head, '#', size_t(headEnd - head)));
    if (hash) {
        rule.nth = std::strtol(hash + 1, nullptr, 10);
        headEnd = hash;
    }
    const char *at = static_cast<const char *>(std::memchr(head, '@', size_t(headEnd - head)));
    if (at) {
        copyBounded(rule.text, sizeof rule.text, at + 1, size_t(headEnd - at - 1));
        headEnd = at;
    }
    copyBounded(rule.call, sizeof rule.call, head, size_t(headEnd - head));
    return parseAction(rule, equals + 1, size_t(end - equals - 1));
}

__attribute__((constructor)) void readRules()
{
    const char *text = std::getenv("VANTEL_FAULTS");
    if (!text)
        return;
    const char *begin = text;
    while (*begin && ruleCount < kMaxRules) {
        const char *end = std::strchr(begin, ';');
        if (!end)
            end = begin + std::strlen(begin);
        if (end > begin && parseRule(rules[ruleCount], begin, end))
            ++ruleCount;
        else if (end > begin)
            std::fprintf(stderr, "faultinject: rule not understood: %.*s\n", int(end - begin), begin);
        begin = *end ? end + 1 : end;
    }
}

bool wants(const char *call)
{
    for (int i = 0; i < ruleCount; ++i) {
        if (std::strcmp(rules[i].call, call) == 0)
            return true;
    }
    return false;
}

// The rule that applies to this call, counting it; null when none does.
Rule *match(const char *call, const char *path)
{
    for (int i = 0; i < ruleCount; ++i) {
        Rule &rule = rules[i];
        if (std::strcmp(rule.call, call) != 0)
            continue;
        if (rule.text[0] && (!path || !std::strstr(path, rule.text)))
            continue;
        const long count = ++rule.seen;
        if (rule.nth == 0 || rule.nth == count)
            return &rule;
    }
    return nullptr;
}

// The path an fd names, for rules with a text.
const char *pathOfFd(int fd, char *buffer, size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, buffer, size - 1);
    if (length < 0)
        return nullptr;
    buffer[length] = '\0';
    return buffer;
}

// Runs the rule's action before the call: true when the call must fail
// (errno is set then).
bool strike(Rule *rule)
{
    if (!rule)
        return false;
    switch (rule->action) {
    case Action::Kill:
        ::raise(SIGKILL);
        return false;
    case Action::Stop:
        ::raise(SIGSTOP);
        return false;
    case Action::Short:
        return false;
    case Action::Fail:
        errno = rule->error;
        return true;
    }
    return false;
}

// The next definition of a call, looked up once; two threads that look it
// up at once find the same.
template <typename Fn>
Fn real(std::atomic<Fn> &slot, const char *name)
{
    Fn fn = slot.load(std::memory_order_relaxed);
    if (!fn) {
        fn = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
        slot.store(fn, std::memory_order_relaxed);
    }
    return fn;
}

#define VANTEL_NEXT(type, name) ([] { static std::atomic<type> slot {nullptr}; return real<type>(slot, name); }())

bool isTmpfile(int flags)
{
    return (flags & O_TMPFILE) == O_TMPFILE;
}

bool needsMode(int flags)
{
    return (flags & O_CREAT) || isTmpfile(flags);
}

// The rule for an open of `path`, or null.
Rule *openRule(const char *path, int flags)
{
    return match(isTmpfile(flags) ? "open_tmpfile" : "open", path);
}

Rule *fdRule(const char *call, int fd)
{
    if (!wants(call))
        return nullptr;
    char buffer[4096];
    return match(call, pathOfFd(fd, buffer, sizeof buffer));
}
}

#define VANTEL_OPEN_MODE(flags)                                                                                       \
    mode_t mode = 0;                                                                                                  \
    if (needsMode(flags)) {                                                                                           \
        va_list args;                                                                                                 \
        va_start(args, flags);                                                                                        \
        mode = mode_t(va_arg(args, int));                                                                             \
        va_end(args);                                                                                                 \
    }

extern "C" {
int open(const char *path, int flags, ...)
{
    VANTEL_OPEN_MODE(flags)
    if (strike(openRule(path, flags)))
        return -1;
    return VANTEL_NEXT(int (*)(const char *, int, ...), "open")(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    VANTEL_OPEN_MODE(flags)
    if (strike(openRule(path, flags)))
        return -1;
    return VANTEL_NEXT(int (*)(const char *, int, ...), "open64")(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    VANTEL_OPEN_MODE(flags)
    if (strike(openRule(path, flags)))
        return -1;
    return VANTEL_NEXT(int (*)(int, const char *, int, ...), "openat")(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    VANTEL_OPEN_MODE(flags)
    if (strike(openRule(path, flags)))
        return -1;
    return VANTEL_NEXT(int (*)(int, const char *, int, ...), "openat64")(dir, path, flags, mode);
}

int link(const char *from, const char *to)
{
    if (strike(match("link", to)))
        return -1;
    return VANTEL_NEXT(int (*)(const char *, const char *), "link")(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    if (strike(match("linkat", to)))
        return -1;
    return VANTEL_NEXT(int (*)(int, const char *, int, const char *, int), "linkat")(fromDir, from, toDir, to, flags);
}

int rename(const char *from, const char *to)
{
    if (strike(match("rename", to)))
        return -1;
    return VANTEL_NEXT(int (*)(const char *, const char *), "rename")(from, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    if (strike(match("renameat2", to)))
        return -1;
    return VANTEL_NEXT(int (*)(int, const char *, int, const char *, unsigned int), "renameat2")(fromDir, from, toDir, to, flags);
}

int stat(const char *path, struct stat *info)
{
    if (strike(match("stat", path)))
        return -1;
    return VANTEL_NEXT(int (*)(const char *, struct stat *), "stat")(path, info);
}

int stat64(const char *path, struct stat64 *info)
{
    if (strike(match("stat", path)))
        return -1;
    return VANTEL_NEXT(int (*)(const char *, struct stat64 *), "stat64")(path, info);
}

int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *info)
{
    if (strike(match("statx", path)))
        return -1;
    if (path[0] && !(flags & AT_SYMLINK_NOFOLLOW) && strike(match("stat", path)))
        return -1;
    return VANTEL_NEXT(int (*)(int, const char *, int, unsigned int, struct statx *), "statx")(dir, path, flags, mask,
                                                                                              info);
}

int unlink(const char *path)
{
    if (strike(match("unlink", path)))
        return -1;
    return VANTEL_NEXT(int (*)(const char *), "unlink")(path);
}

ssize_t read(int fd, void *bytes, size_t count)
{
    if (strike(fdRule("read", fd)))
        return -1;
    return VANTEL_NEXT(ssize_t (*)(int, void *, size_t), "read")(fd, bytes, count);
}

ssize_t write(int fd, const void *bytes, size_t count)
{
    Rule *rule = fdRule("write", fd);
    if (strike(rule))
        return -1;
    if (rule && rule->action == Action::Short)
        count = (count + 1) / 2;
    return VANTEL_NEXT(ssize_t (*)(int, const void *, size_t), "write")(fd, bytes, count);
}

int ftruncate(int fd, off_t length)
{
    if (strike(fdRule("ftruncate", fd)))
        return -1;
    return VANTEL_NEXT(int (*)(int, off_t), "ftruncate")(fd, length);
}

int ftruncate64(int fd, off_t length)
{
    if (strike(fdRule("ftruncate", fd)))
        return -1;
    return VANTEL_NEXT(int (*)(int, off_t), "ftruncate64")(fd, length);
}

int fsync(int fd)
{
    if (strike(fdRule("fsync", fd)))
        return -1;
    return VANTEL_NEXT(int (*)(int), "fsync")(fd);
}

int fdatasync(int fd)
{
    if (strike(fdRule("fdatasync", fd)))
        return -1;
    return VANTEL_NEXT(int (*)(int), "fdatasync")(fd);
}

int flock(int fd, int operation)
{
    if (strike(fdRule("flock", fd)))
        return -1;
    return VANTEL_NEXT(int (*)(int, int), "flock")(fd, operation);
}
}
