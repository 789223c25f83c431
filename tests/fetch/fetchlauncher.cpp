// Runs one program as its direct child and reports how it ended and its own
// peak resident memory, which only its parent can read (wait4). Optionally
// caps the child's address space first, so that it runs out of memory.
//
// usage: vantel-fetch-launcher REPORT_FILE ADDRESS_SPACE_BYTES PROGRAM [ARGUMENT]...
// ADDRESS_SPACE_BYTES 0 means no cap; PROGRAM is looked up on PATH when it
// has no slash (unshare for isolated runs). The child inherits the standard
// streams. REPORT_FILE receives "exit N", "signal N" and "peak-rss-kib N"
// lines; the launcher exits with the child's status (128 + the signal).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The cap is meant for the program's own memory, not for the size of its
// threads' stacks: those follow the stack limit, fixed here to the common
// default. Nor for the malloc arenas that threads meeting in malloc at the
// same moment get, each reserving 64 MiB of address space: how often that
// happens depends on the machine's load, so a capped child gets one arena.
constexpr rlim_t kStackBytes = 8 * 1024 * 1024;
constexpr int kExitLaunchFailed = 125;

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s REPORT_FILE ADDRESS_SPACE_BYTES PROGRAM [ARGUMENT]...\n", argv[0]);
        return kExitLaunchFailed;
    }
    const char *reportPath = argv[1];
    const rlim_t addressSpace = std::strtoull(argv[2], nullptr, 10);
    const pid_t parent = getpid();

    const pid_t child = fork();
    if (child < 0)
        return kExitLaunchFailed;
    if (child == 0) {
        // The child goes when the launcher goes, for instance killed at a
        // test's time-out.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(kExitLaunchFailed);
        if (addressSpace != 0) {
            const rlimit stack{kStackBytes, kStackBytes};
            const rlimit memory{addressSpace, addressSpace};
            if (setrlimit(RLIMIT_STACK, &stack) != 0 || setrlimit(RLIMIT_AS, &memory) != 0
                || setenv("MALLOC_ARENA_MAX", "1", 1) != 0)
                _exit(kExitLaunchFailed);
        }
        execvp(argv[3], argv + 3);
        _exit(kExitLaunchFailed);
    }

    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return kExitLaunchFailed;
    }
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::FILE *report = std::fopen(reportPath, "w");
    if (!report)
        return kExitLaunchFailed;
    std::fprintf(report, "exit %d\nsignal %d\npeak-rss-kib %ld\n", exitCode, signal, usage.ru_maxrss);
    if (std::fclose(report) != 0)
        return kExitLaunchFailed;
    return signal != 0 ? 128 + signal : exitCode;
}
