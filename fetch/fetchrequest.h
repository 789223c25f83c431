#ifndef FETCHREQUEST_H
#define FETCHREQUEST_H

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the command line, the environment and standard input yield.
struct FetchRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::string body;
};

// The final response of a request, after redirects and content decoding.
struct FetchResponse {
    std::uint16_t status = 0;
    std::vector<std::string> setCookies;
    std::string body;
};

// One line of text describing why no final response could be obtained.
struct FetchError {
    std::string text;
};

using FetchOutcome = std::variant<FetchResponse, FetchError>;

#endif
