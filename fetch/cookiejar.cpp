/*
 * Stores cookies from Set-Cookie field values and builds the Cookie header for later requests, all
 * in memory. store parses the leading name=value pair and then each attribute, resolves the domain
 * and path against the response URL, and replaces any cookie with the same name, domain and path.
 * cookieHeader filters the stored cookies by expiry, host, path and the secure flag, then orders
 * them. m_nextSerial gives each newly seen cookie a creation serial that is kept across
 * replacements.
 */
#include "cookiejar.h"

#include "httpsyntax.h"
#include "url.h"

#include <algorithm>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <limits>

namespace {

// One second after the epoch. It is nonzero, so it is not read as "until the end of the run", and
// it lies at or before any real now, so such a cookie is dropped or skipped.
constexpr std::time_t kAlreadyExpired = 1;

bool isIpAddress(const std::string &host)
{
    // A leading '[' marks an IPv6 literal; anything inet_addr parses counts as IPv4.
    return !host.empty() && (host.front() == '[' || inet_addr(host.c_str()) != INADDR_NONE);
}

bool domainMatches(const std::string &host, const std::string &domain)
{
    if (host == domain)
        return true;
    // Suffix match on a dot boundary: "a.example.com" matches "example.com" because the character
    // before the suffix is '.', while "badexample.com" does not. An IP host matches only itself.
    return !isIpAddress(host) && host.size() > domain.size()
        && host.compare(host.size() - domain.size(), domain.size(), domain) == 0
        && host[host.size() - domain.size() - 1] == '.';
}

std::string requestPath(const url::Url &u)
{
    // An opaque path is used as it is; otherwise segments ["a","b"] give "/a/b", and no segments
    // give "/".
    if (u.hasOpaquePath)
        return u.opaquePath;
    std::string path;
    for (const std::string &segment : u.path)
        path += '/' + segment;
    return path.empty() ? "/" : path;
}

std::string defaultPath(const url::Url &u)
{
    const std::string path = requestPath(u);
    const std::size_t last = path.rfind('/');
    // The directory part of the request path: "/a/b" gives "/a", while "/a" (last slash at 0) and
    // paths without a leading slash give "/".
    if (path.empty() || path.front() != '/' || last == 0 || last == std::string::npos)
        return "/";
    return path.substr(0, last);
}

bool pathMatches(const std::string &requestPath, const std::string &cookiePath)
{
    if (requestPath == cookiePath)
        return true;
    // Prefix match on a segment boundary: cookie path "/a" matches "/a/b" but not "/ab". The index
    // is in range, because an equal prefix of equal length was already caught as equality.
    return requestPath.compare(0, cookiePath.size(), cookiePath) == 0
        && (cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/');
}

} // namespace

void CookieJar::store(std::string_view setCookie, const url::Url &from, std::time_t now)
{
    // Without a host, or with control bytes in the value, the field is ignored.
    if (!from.host || !isHttpFieldValue(setCookie))
        return;
    const std::string host = *from.host;
    std::size_t semicolon = setCookie.find(';');
    const std::string_view pair = setCookie.substr(0, semicolon);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return;
    Cookie cookie;
    cookie.name = std::string(trimBlanks(pair.substr(0, equals)));
    cookie.value = std::string(trimBlanks(pair.substr(equals + 1)));
    // An empty value is allowed, but an empty name drops the cookie.
    if (cookie.name.empty())
        return;

    bool haveMaxAge = false;
    std::string domain;
    std::string path;
    // Each pass takes the text between this ';' and the next. For the last attribute, next is
    // npos, and substr clamps the huge length to the end.
    while (semicolon != std::string_view::npos) {
        const std::size_t next = setCookie.find(';', semicolon + 1);
        const std::string_view attribute = setCookie.substr(semicolon + 1, next - semicolon - 1);
        semicolon = next;
        const std::size_t eq = attribute.find('=');
        const std::string name = asciiLower(trimBlanks(attribute.substr(0, eq)));
        const std::string value(eq == std::string_view::npos ? std::string_view() : trimBlanks(attribute.substr(eq + 1)));
        // Max-Age wins in either order: once it is seen, Expires is skipped. curl_getdate gives -1
        // for an unreadable date, which leaves expires unchanged.
        if (name == "expires" && !haveMaxAge) {
            const std::time_t when = curl_getdate(value.c_str(), nullptr);
            if (when != -1)
                cookie.expires = when <= 0 ? kAlreadyExpired : when;
        } else if (name == "max-age" && !value.empty()
                   && value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) == std::string::npos
                   && value != "-") {
            // Only an optional '-' followed by digits gets here; a lone "-" is refused above.
            haveMaxAge = true;
            const long long seconds = value[0] == '-' ? -1 : std::strtoll(value.c_str(), nullptr, 10);
            // The cap keeps now + seconds from overflowing. Max-Age=0 or any negative value gives
            // kAlreadyExpired, and "3600" gives now + 3600.
            constexpr long long kFarFuture = std::numeric_limits<int>::max();
            cookie.expires = seconds <= 0 ? kAlreadyExpired : now + static_cast<std::time_t>(std::min(seconds, kFarFuture));
        } else if (name == "domain" && !value.empty()) {
            // A leading dot is dropped and the domain lower-cased. A later Domain replaces an
            // earlier one.
            domain = asciiLower(value[0] == '.' ? value.substr(1) : value);
        } else if (name == "path") {
            path = value;
        } else if (name == "secure") {
            cookie.secure = true;
        }
    }

    // A Domain the response host does not match discards the whole cookie.
    if (!domain.empty()) {
        if (!domainMatches(host, domain))
            return;
        cookie.hostOnly = false;
        cookie.domain = domain;
    } else {
        cookie.domain = host;
    }
    // A missing path, or one not starting with '/', falls back to the directory of the response
    // path.
    cookie.path = (path.empty() || path[0] != '/') ? defaultPath(from) : path;

    const auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie &c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    // A replaced cookie keeps its old serial, so its place in the header order stays the same.
    cookie.created = same != m_cookies.end() ? same->created : m_nextSerial++;
    if (same != m_cookies.end())
        m_cookies.erase(same);
    // An already expired cookie is not stored. Since any match was erased above, Max-Age=0 deletes
    // the cookie.
    if (cookie.expires == 0 || cookie.expires > now)
        m_cookies.push_back(std::move(cookie));
}

std::string CookieJar::cookieHeader(const url::Url &target, std::time_t now) const
{
    if (!target.host)
        return {};
    const std::string &host = *target.host;
    const std::string path = requestPath(target);
    std::vector<const Cookie *> chosen;
    for (const Cookie &cookie : m_cookies) {
        // Expired cookies stay stored but are never sent.
        if (cookie.expires != 0 && cookie.expires <= now)
            continue;
        // Host-only cookies need the exact host; the others allow subdomains.
        if (cookie.hostOnly ? host != cookie.domain : !domainMatches(host, cookie.domain))
            continue;
        if (!pathMatches(path, cookie.path) || (cookie.secure && target.scheme != "https"))
            continue;
        chosen.push_back(&cookie);
    }
    // Longer paths come first, and ties go to the earlier serial, so a "/a/b" cookie precedes a
    // "/" cookie.
    std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie *a, const Cookie *b) {
        return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->created < b->created;
    });
    std::string header;
    for (const Cookie *cookie : chosen) {
        if (!header.empty())
            header += "; ";
        header += cookie->name + '=' + cookie->value;
    }
    return header;
}
