#include "fetchprogram.h"

#include "commandline.h"
#include "performfetch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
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
// change the outcome of the run.
void writeAll(int fd, const std::string &data)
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

void writeLine(const std::string &text)
{
    writeAll(STDERR_FILENO, text + '\n');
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

} // namespace

int runFetchProgram(int argc, char **argv, const FetchSettings &settings)
{
    openClosedStandardStreams();
    std::signal(SIGPIPE, SIG_IGN);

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
    request.body = readStandardInput();

    const FetchOutcome outcome = performFetch(request, settings);
    if (const auto *error = std::get_if<FetchError>(&outcome)) {
        writeLine(error->text);
        return kExitFailed;
    }
    const auto &response = std::get<FetchResponse>(outcome);
    // Unbuffered, so there is nothing left to flush; a failure is ignored.
    writeAll(STDOUT_FILENO, response.body);
    for (const std::string &line : cookieLines(response.setCookies))
        writeLine("cookie: " + line);
    writeLine("status: " + std::to_string(response.status));
    return kExitDone;
}
