#include "performfetch.h"

#include "fetcherrors.h"
#include "httpsyntax.h"
#include "transfer.h"
#include "trustedroots.h"

#include <cstdlib>
#include <curl/curl.h>
#include <new>

namespace {

// libcurl's global state, set up once before any thread exists.
class CurlLibrary
{
public:
    CurlLibrary() : m_ok(initialise()) {}
    ~CurlLibrary()
    {
        if (m_ok)
            curl_global_cleanup();
    }
    CurlLibrary(const CurlLibrary &) = delete;
    CurlLibrary &operator=(const CurlLibrary &) = delete;
    bool ok() const { return m_ok; }

private:
    static bool initialise()
    {
        // The TLS layer would otherwise append every session's secrets to the
        // file this variable names; it reads it once, here.
        unsetenv("SSLKEYLOGFILE");
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }

    bool m_ok;
};


FetchOutcome fetch(const FetchRequest &request, const FetchSettings &settings)
{
    static const CurlLibrary library;
    std::string roots = kTrustedRootsPem;
    if (!settings.extraRootsPem.empty())
        roots += '\n' + settings.extraRootsPem;
    Transfer transfer(std::move(roots), ProxySelection::fromEnvironment());
    if (!library.ok() || !transfer.ready())
        return FetchError{kBuilderError};

    if (!isHttpToken(request.method))
        return FetchError{kUnknownMethod + request.method};

    std::optional<url::Url> parsed = url::parse(request.url);
    if (!parsed)
        return FetchError{kBuilderError};
    url::Url target = std::move(*parsed);
    if (!target.host || target.host->empty())
        return FetchError{withUrlPart(kBuilderError, target.serializeWithoutCredentials())};

    PreparedRequest prepared;
    prepared.method = request.method;
    prepared.urlForErrors = target.serializeWithoutCredentials();
    if (!target.username.empty() || !target.password.empty()) {
        const std::string credentials = url::percentDecode(target.username) + ':' + url::percentDecode(target.password);
        prepared.headers.emplace_back("authorization", "Basic " + base64Encode(credentials));
        target.username.clear();
        target.password.clear();
    }

    for (const auto &[name, value] : request.headers) {
        if (!isHttpToken(name) || !isHttpFieldValue(value))
            return FetchError{kBuilderError};
        std::string lowerName = asciiLower(name);
        // The framing of the body is the helper's: its real length, in one piece.
        if (lowerName == "content-length" || lowerName == "transfer-encoding")
            continue;
        prepared.headers.emplace_back(std::move(lowerName), value);
    }
    prepared.body = request.body;

    if (target.scheme != "http" && target.scheme != "https")
        return FetchError{withUrlPart(kBuilderError, target.serializeWithoutCredentials())};
    prepared.url = std::move(target);

    // Both made before anything is sent: from here on this thread only waits.
    FetchOutcome headTooLate = FetchError{withUrlPart(kSendError, prepared.urlForErrors)};
    FetchOutcome bodyTooLate = FetchError{kDecodeError};
    std::future<void> head = transfer.headArrived();
    std::future<FetchOutcome> finished = transfer.finished();
    const auto headDeadline = std::chrono::steady_clock::now() + settings.headTimeout;
    if (!transfer.start(std::move(prepared)))
        return FetchError{kBuilderError};
    if (head.wait_until(headDeadline) == std::future_status::timeout) {
        transfer.abort();
        return headTooLate;
    }
    const auto bodyDeadline = std::chrono::steady_clock::now() + settings.bodyTimeout;
    if (finished.wait_until(bodyDeadline) == std::future_status::timeout) {
        transfer.abort();
        return bodyTooLate;
    }
    return finished.get();
}

} // namespace

FetchOutcome performFetch(const FetchRequest &request, const FetchSettings &settings)
{
    try {
        return fetch(request, settings);
    } catch (const std::bad_alloc &) {
        // Only the preparation allocates on this thread: the client could
        // not be built. The network thread reports its own failures.
        return FetchError{kBuilderError};
    }
}
