#ifndef COOKIEJAR_H
#define COOKIEJAR_H

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace url {
struct Url;
}

// The cookie jar of one run (RFC 6265 storage and matching), in memory only.
// The helper keeps its own so that the Cookie header it sends has the same
// lower-case name as every other header.
class CookieJar
{
public:
    void store(std::string_view setCookie, const url::Url &from, std::time_t now);

    // "name=value; ..." of the cookies for a request to target; empty if none.
    std::string cookieHeader(const url::Url &target, std::time_t now) const;

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;
        std::string path;
        std::time_t expires = 0; // 0: until the end of the run
        bool hostOnly = true;
        bool secure = false;
        std::uint64_t created = 0;
    };

    std::vector<Cookie> m_cookies;
    std::uint64_t m_nextSerial = 0;
};

#endif
