/*
 * Chooses the proxy URL for a request from environment variables read through a lookup function.
 * The constructor keeps normalised URLs from the HTTP, HTTPS and ALL proxy pairs and the
 * lower-cased NO_PROXY list, or nothing at all under CGI. proxyFor takes the scheme's own proxy,
 * else ALL_PROXY, and returns empty when bypasses finds a NO_PROXY entry for the host.
 * entryMatches compares one entry as a wildcard, an address range, an exact address or a domain
 * suffix.
 */
#include "proxyselection.h"

#include "httpsyntax.h"
#include "url.h"

#include <arpa/inet.h>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// A proxy URL with any other scheme is ignored.
constexpr std::array<const char *, 6> kProxySchemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

std::string_view trimAscii(std::string_view text)
{
    const char *blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // An all-blank value gives an empty view.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Of an upper/lower pair, the lower-case name counts only when the upper-case
// one is absent from the environment; a usable proxy URL or nothing.
std::optional<std::string> readPair(const ProxySelection::Lookup &lookup, const char *upper, const char *lower)
{
    // An upper-case variable that is set but blank still hides the lower-case one, and the pair
    // then yields nullopt.
    const char *value = lookup(upper);
    if (!value)
        value = lookup(lower);
    if (!value)
        return std::nullopt;
    std::string text(trimAscii(value));
    if (text.empty())
        return std::nullopt;
    if (text.find("://") == std::string::npos)
        text.insert(0, "http://");
    const std::optional<url::Url> parsed = url::parse(text);
    if (!parsed || !parsed->host || parsed->host->empty())
        return std::nullopt;
    for (const char *scheme : kProxySchemes) {
        if (parsed->scheme == scheme)
            return parsed->serialize(true);
    }
    return std::nullopt;
}

std::string stripBrackets(std::string_view host)
{
    // Brackets are removed so that inet_pton can read an IPv6 literal.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

struct Address {
    int family = 0;
    // IPv4 fills 4 bytes and IPv6 fills 16; the rest stay zero.
    unsigned char bytes[16] = {};
};

std::optional<Address> parseAddress(const std::string &text)
{
    Address address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes) == 1)
        address.family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), address.bytes) == 1)
        address.family = AF_INET6;
    else
        return std::nullopt;
    return address;
}

bool inPrefix(const Address &host, const Address &network, unsigned bits)
{
    if (host.family != network.family)
        return false;
    const unsigned total = host.family == AF_INET ? 32 : 128;
    if (bits > total)
        return false;
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned mask = 0x80u >> (i % 8);
        if ((host.bytes[i / 8] & mask) != (network.bytes[i / 8] & mask))
            return false;
    }
    return true;
}

// One NO_PROXY entry: "*", a domain (with or without a leading dot or "*."),
// which also covers its subdomains, an IP address, or an address range.
bool entryMatches(std::string entry, const std::string &host)
{
    if (entry == "*")
        return true;
    const std::optional<Address> hostAddress = parseAddress(host);
    const std::size_t slash = entry.find('/');
    if (slash != std::string::npos) {
        const std::optional<Address> network = parseAddress(stripBrackets(entry.substr(0, slash)));
        const std::string bits = entry.substr(slash + 1);
        // Only 1 to 3 digits are accepted, which keeps atoi small; inPrefix refuses values over 32
        // or 128.
        if (!hostAddress || !network || bits.empty() || bits.find_first_not_of("0123456789") != std::string::npos
            || bits.size() > 3)
            return false;
        return inPrefix(*hostAddress, *network, static_cast<unsigned>(std::atoi(bits.c_str())));
    }
    entry = stripBrackets(entry);
    if (const std::optional<Address> address = parseAddress(entry)) {
        // Comparing all 16 bytes also works for IPv4, since the unused bytes are zero in both.
        return hostAddress && hostAddress->family == address->family
            && std::memcmp(hostAddress->bytes, address->bytes, sizeof address->bytes) == 0;
    }
    // A domain entry never matches an IP host.
    if (hostAddress)
        return false;
    // "*.example.com" and ".example.com" both become "example.com", which then covers the domain
    // itself and its subdomains.
    if (entry.rfind("*.", 0) == 0)
        entry.erase(0, 2);
    else if (entry.rfind('.', 0) == 0)
        entry.erase(0, 1);
    if (!entry.empty() && entry.back() == '.')
        entry.pop_back();
    if (entry.empty())
        return false;
    // Suffix match on a dot boundary, the same as for cookie domains.
    return host == entry
        || (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0
            && host[host.size() - entry.size() - 1] == '.');
}

} // namespace

ProxySelection ProxySelection::fromEnvironment()
{
    return ProxySelection([](const char *name) -> const char * { return std::getenv(name); });
}

ProxySelection::ProxySelection(const Lookup &lookup)
{
    // A CGI request may carry a client's "Proxy:" header as HTTP_PROXY.
    m_disabled = lookup("REQUEST_METHOD") != nullptr;
    // When disabled, every optional stays empty and proxyFor returns no proxy.
    if (m_disabled)
        return;
    m_http = readPair(lookup, "HTTP_PROXY", "http_proxy");
    m_https = readPair(lookup, "HTTPS_PROXY", "https_proxy");
    m_all = readPair(lookup, "ALL_PROXY", "all_proxy");
    // NO_PROXY is checked before no_proxy; a set but empty upper-case value still wins.
    const char *noProxy = lookup("NO_PROXY");
    if (!noProxy)
        noProxy = lookup("no_proxy");
    if (noProxy)
        m_noProxy = asciiLower(noProxy);
}

std::string ProxySelection::proxyFor(const url::Url &target) const
{
    if (m_disabled || !target.host)
        return {};
    // Only http and https targets can have a proxy.
    const std::optional<std::string> *specific = nullptr;
    if (target.scheme == "http")
        specific = &m_http;
    else if (target.scheme == "https")
        specific = &m_https;
    else
        return {};
    // A scheme-specific proxy takes precedence over ALL_PROXY.
    const std::optional<std::string> &chosen = specific->has_value() ? *specific : m_all;
    if (!chosen || bypasses(stripBrackets(*target.host)))
        return {};
    return *chosen;
}

bool ProxySelection::bypasses(const std::string &host) const
{
    std::size_t start = 0;
    while (start < m_noProxy.size()) {
        // Entries are split at commas, blanks and tabs: "localhost, .lan" yields "localhost", an
        // empty entry that is skipped, and ".lan".
        std::size_t end = m_noProxy.find_first_of(", \t", start);
        if (end == std::string::npos)
            end = m_noProxy.size();
        const std::string_view entry = trimAscii(std::string_view(m_noProxy).substr(start, end - start));
        if (!entry.empty() && entryMatches(std::string(entry), host))
            return true;
        start = end + 1;
    }
    return false;
}
