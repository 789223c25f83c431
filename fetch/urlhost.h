#ifndef VANTEL_URLHOST_H
#define VANTEL_URLHOST_H

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// The host parser: returns the serialised host (an IPv6 address in
// brackets, an IPv4 address in dotted decimal, a domain in ASCII, or an
// opaque host), or nullopt on failure. isOpaque is true for non-special URLs.
std::optional<std::string> parseHost(std::u32string_view input, bool isOpaque);

}

#endif
