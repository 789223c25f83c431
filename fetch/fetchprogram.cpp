#include "fetchprogram.h"

#include "commandline.h"
#include "fetcherrors.h"
#include "performfetch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A stream closed at start would otherwise be taken by the next open(), and
// the report could end up in a socket or file of the client library.
void openClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened != fd && opened >= 0)
                close(opened);
        }
    }
}

// Writes everything or gives up silently: a reader that went away must not
// change the outcome of the run. Allocates nothing, so that running out of
// memory can still be reported.
void writeAll(int fd, std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

void writeLine(std::string_view text)
{
    writeAll(STDERR_FILENO, text);
    writeAll(STDERR_FILENO, "\n");
}

std::string readStandardInput()
{
    std::string body;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            body.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            // End of input, a stream that is not open, or another read error:
            // the request goes on with what arrived.
            return body;
        }
    }
}

// The cookie lines and the status line, made before anything is written.
std::string reportLines(const FetchResponse &response)
{
    std::string report;
    for (const std::string &line : cookieLines(response.setCookies))
        report += "cookie: " + line + '\n';
    report += "status: " + std::to_string(response.status) + '\n';
    return report;
}

int run(int argc, char **argv, const FetchSettings &settings)
{
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLineResult parsed = parseCommandLine(arguments);
    if (const auto *error = std::get_if<CommandLineError>(&parsed)) {
        writeLine(error->line);
        return kExitUsage;
    }
    FetchRequest request = std::move(std::get<FetchRequest>(parsed));
    if (const auto error = appendEnvironmentHeaders(request.headers, std::getenv("VANTEL_FETCH_HEADERS"))) {
        writeLine(error->line);
        return kExitUsage;
    }
    try {
        request.body = readStandardInput();
    } catch (const std::bad_alloc &) {
        writeLine(kBodyError);
        return kExitFailed;
    }

    const FetchOutcome outcome = performFetch(request, settings);
    if (const auto *error = std::get_if<FetchError>(&outcome)) {
        writeLine(error->text);
        return kExitFailed;
    }
    const auto &response = std::get<FetchResponse>(outcome);
    std::string report;
    try {
        report = reportLines(response);
    } catch (const std::bad_alloc &) {
        writeLine(kBodyError);
        return kExitFailed;
    }
    // Unbuffered, so there is nothing left to flush; a failure is ignored.
    writeAll(STDOUT_FILENO, response.body);
    writeAll(STDERR_FILENO, report);
    return kExitDone;
}

} // namespace

int runFetchProgram(int argc, char **argv, const FetchSettings &settings)
{
    openClosedStandardStreams();
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv, settings);
    } catch (const std::bad_alloc &) {
        // The command line or the environment: before there was a request,
        // so the client could not be built.
        writeLine(kBuilderError);
        return kExitFailed;
    }
}
