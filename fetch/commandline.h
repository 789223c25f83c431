#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include "fetchrequest.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A command line the helper refuses: the one line for standard error.
struct CommandLineError {
    std::string line;
};

using CommandLineResult = std::variant<FetchRequest, CommandLineError>;

extern const char kUsageLine[];

bool isValidUtf8(std::string_view text);

// Removes Unicode White_Space at both ends of UTF-8 text.
std::string_view trimWhitespace(std::string_view text);

// "Name: value" split at the first colon, both parts trimmed; no colon gives
// no pair. Neither part is checked here.
std::optional<std::pair<std::string, std::string>> parseHeaderLine(std::string_view line);

// Walks the arguments after the program name: method, url and the header
// arguments, or the line that ends the run with status 2.
CommandLineResult parseCommandLine(const std::vector<std::string> &arguments);

// Appends the header lines of VANTEL_FETCH_HEADERS (null when unset).
std::optional<CommandLineError> appendEnvironmentHeaders(HeaderList &headers, const char *value);

// The "cookie: " texts for the Set-Cookie values of the final response.
std::vector<std::string> cookieLines(const std::vector<std::string> &setCookies);

#endif
