#ifndef PROXYSELECTION_H
#define PROXYSELECTION_H

#include <functional>
#include <optional>
#include <string>

namespace url {
struct Url;
}

// The proxy choice of one run, taken from the environment once. libcurl is
// handed the result explicitly, so its own reading of the variables (which
// differs in case rules and ignores REQUEST_METHOD) never decides.
class ProxySelection
{
public:
    using Lookup = std::function<const char *(const char *name)>;

    // The process environment; tests give a lookup of their own.
    static ProxySelection fromEnvironment();
    explicit ProxySelection(const Lookup &lookup);

    // The proxy URL for a request to target, or empty to connect directly.
    std::string proxyFor(const url::Url &target) const;

private:
    bool bypasses(const std::string &host) const;

    bool m_disabled = false;
    std::optional<std::string> m_http;
    std::optional<std::string> m_https;
    std::optional<std::string> m_all;
    std::string m_noProxy;
};

#endif
