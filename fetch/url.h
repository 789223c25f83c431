#ifndef VANTEL_URL_H
#define VANTEL_URL_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A URL as the WHATWG URL Standard defines it, parsed with its basic URL
// parser and written back with its serialiser.
namespace url {

struct Url {
    std::string scheme;                  // lower case, without ':'
    std::string username, password;      // as stored by the standard (percent-encoded)
    std::optional<std::string> host;     // serialised host (IPv6 in brackets); nullopt = null host
    std::optional<std::uint16_t> port;   // nullopt = none (default port dropped)
    std::vector<std::string> path;       // path segments, unless opaquePath
    bool hasOpaquePath = false;
    std::string opaquePath;
    std::optional<std::string> query, fragment;

    std::string serialize(bool excludeFragment = false) const;   // the href
    std::string serializeWithoutCredentials() const;             // href with username and password removed
    std::string pathAndQuery() const;                            // for the request target
    bool isSpecial() const;
};

// Parses input against base (relative input needs one). nullopt on failure.
std::optional<Url> parse(std::string_view input, const Url *base = nullptr);

// Replaces every "%" followed by two hex digits with that byte.
std::string percentDecode(std::string_view);

}

#endif
