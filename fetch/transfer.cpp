#include "transfer.h"

#include "bodylimit.h"
#include "fetcherrors.h"
#include "httpsyntax.h"

#include <algorithm>
#include <ctime>
#include <new>
#include <system_error>

namespace {

constexpr int kMaxRedirects = 10;
// Upper bound of one poll; abort() wakes the poll at once anyway.
constexpr int kPollMilliseconds = 1000;
constexpr char kDefaultUserAgent[] = "harbour-vantel/0.1 (MeeGo Harmattan)";
constexpr char kDefaultAccept[] = "*/*";


bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasHeader(const HeaderList &headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &h) { return h.first == name; });
}

void removeHeaders(HeaderList &headers, std::initializer_list<std::string_view> names)
{
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto &h) {
                                     return std::find(names.begin(), names.end(), h.first) != names.end();
                                 }),
                  headers.end());
}

bool sameOrigin(const url::Url &a, const url::Url &b)
{
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Only a body coded with gzip alone is decoded; any other coding is handed
// on as it came.
bool isGzip(std::string_view contentEncoding)
{
    const std::string coding = asciiLower(trimBlanks(contentEncoding));
    return coding == "gzip" || coding == "x-gzip";
}

std::string hostHeader(const url::Url &target)
{
    std::string host = target.host.value_or(std::string());
    if (target.port)
        host += ':' + std::to_string(*target.port);
    return host;
}

} // namespace

Transfer::Transfer(std::string rootsPem, ProxySelection proxies)
    : m_rootsPem(std::move(rootsPem))
    , m_proxies(std::move(proxies))
    , m_multi(curl_multi_init())
    , m_easy(curl_easy_init())
{
}

Transfer::~Transfer()
{
    abort();
    if (m_thread.joinable())
        m_thread.join();
}

bool Transfer::ready() const
{
    return m_multi && m_easy;
}

bool Transfer::start(PreparedRequest request)
{
    m_request = std::move(request);
    m_sendFailure = FetchError{withUrlPart(kSendError, m_request.urlForErrors)};
    m_bodyFailure = FetchError{kBodyError};
    try {
        m_thread = std::thread(&Transfer::run, this);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void Transfer::abort()
{
    m_aborted = true;
    if (m_multi)
        curl_multi_wakeup(m_multi.get());
}

void Transfer::run()
{
    FetchOutcome outcome;
    try {
        outcome = followRedirects();
    } catch (const std::bad_alloc &) {
        // The callbacks catch their own; this is the work between the hops
        // or after the body.
        outcome = std::move(m_headSignalled ? m_bodyFailure : m_sendFailure);
    }
    signalHead();
    m_outcome.set_value(std::move(outcome));
}

void Transfer::signalHead()
{
    if (!m_headSignalled) {
        m_headSignalled = true;
        m_head.set_value();
    }
}

FetchOutcome Transfer::followRedirects()
{
    const std::string &shown = m_request.urlForErrors;
    url::Url target = m_request.url;
    std::string method = m_request.method;
    HeaderList headers = m_request.headers;
    std::string body = m_request.body;

    for (int redirects = 0;; ++redirects) {
        const CURLcode result = performHop(target, method, headers, body);
        if (m_aborted)
            return FetchError{withUrlPart(kSendError, shown)};
        if (m_response.final) {
            if (m_response.failure)
                return FetchError{m_response.failure};
            if (result != CURLE_OK && !m_response.headOnly)
                return FetchError{kBodyError};
            if (m_response.decoder && !m_response.decoder->complete())
                return FetchError{kDecodeError};
            FetchResponse response;
            response.status = static_cast<std::uint16_t>(m_response.status);
            response.setCookies = std::move(m_response.setCookies);
            response.body = std::move(m_response.body);
            return response;
        }
        if (!m_response.redirect)
            return FetchError{withUrlPart(kSendError, shown)};

        // A redirect: the transfer stopped after its head; only where it points matters.
        if (redirects == kMaxRedirects)
            return FetchError{withUrlPart(kRedirectError, shown)};
        std::optional<url::Url> next = url::parse(m_response.location, &target);
        if (!next || (next->scheme != "http" && next->scheme != "https") || !next->host || next->host->empty())
            return FetchError{withUrlPart(kRedirectError, shown)};
        next->username.clear();
        next->password.clear();

        const int status = m_response.status;
        if (((status == 301 || status == 302) && method == "POST") || (status == 303 && method != "HEAD")) {
            method = "GET";
            body.clear();
            removeHeaders(headers, {"content-type", "content-encoding", "content-language", "content-location"});
        }
        // Credentials and the caller's Cookie and Host belong to the first origin.
        if (!sameOrigin(target, *next))
            removeHeaders(headers, {"authorization", "cookie", "host"});
        target = std::move(*next);
    }
}

CURLcode Transfer::performHop(const url::Url &target, const std::string &method, const HeaderList &headers,
                              const std::string &body)
{
    m_response = Response();
    m_hopUrl = target;
    m_hopIsHead = method == "HEAD";
    const CurlSlist headerList = buildHeaderList(target, headers, body);
    if (!headerList || !configure(target, method, headerList, body))
        return CURLE_FAILED_INIT;
    return runUntilDone();
}

CurlSlist Transfer::buildHeaderList(const url::Url &target, const HeaderList &headers, const std::string &body) const
{
    CurlSlist list;
    bool ok = true;
    const auto add = [&](const std::string &line) { ok = ok && appendToSlist(list, line.c_str()); };

    // Entries without a value only stop libcurl from writing a header of its
    // own (its Host is written with a capital letter, the others are not
    // ours to send); they never reach the wire.
    add("Host:");
    if (!hasHeader(headers, "content-type"))
        add("Content-Type:");
    if (!hasHeader(headers, "expect"))
        add("Expect:");

    const std::string jarCookies = m_jar.cookieHeader(target, std::time(nullptr));
    bool cookiesPlaced = jarCookies.empty();
    for (const auto &[name, value] : headers) {
        std::string fullValue = value;
        if (!cookiesPlaced && name == "cookie") {
            fullValue += (fullValue.empty() ? "" : "; ") + jarCookies;
            cookiesPlaced = true;
        }
        // libcurl drops "name:" with nothing after it; "name;" sends it empty.
        add(fullValue.empty() ? name + ';' : name + ": " + fullValue);
    }
    if (!hasHeader(headers, "user-agent"))
        add(std::string("user-agent: ") + kDefaultUserAgent);
    if (!hasHeader(headers, "accept"))
        add(std::string("accept: ") + kDefaultAccept);
    if (!hasHeader(headers, "accept-encoding"))
        add("accept-encoding: gzip");
    if (!cookiesPlaced)
        add("cookie: " + jarCookies);
    if (!body.empty())
        add("content-length: " + std::to_string(body.size()));
    if (!hasHeader(headers, "host"))
        add("host: " + hostHeader(target));
    if (!ok)
        list.reset();
    return list;
}

bool Transfer::configure(const url::Url &target, const std::string &method, const CurlSlist &headerList,
                         const std::string &body)
{
    CURL *easy = m_easy.get();
    curl_easy_reset(easy);
    const std::string address = target.serialize(true);
    const std::string proxy = m_proxies.proxyFor(target);
    curl_blob roots{const_cast<char *>(m_rootsPem.data()), m_rootsPem.size(), CURL_BLOB_NOCOPY};

    bool ok = true;
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, address.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));

    // Trust only the built-in roots: no bundle file or directory.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_DEFAULT));
    set(CURLOPT_CAINFO, static_cast<const char *>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_DEFAULT));
    set(CURLOPT_PROXY_CAINFO, static_cast<const char *>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char *>(nullptr));
    set(CURLOPT_PROXY_CAINFO_BLOB, &roots);

    // An empty proxy and no-proxy list keep libcurl from reading the
    // environment itself.
    set(CURLOPT_PROXY, proxy.c_str());
    set(CURLOPT_NOPROXY, "");

    set(CURLOPT_HTTPHEADER, headerList.get());
    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    set(CURLOPT_WRITEDATA, this);

    set(CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(CURLOPT_POSTFIELDS, body.data());
    }
    return ok;
}

CURLcode Transfer::runUntilDone()
{
    CURLM *multi = m_multi.get();
    CURL *easy = m_easy.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    int running = 1;
    while (!m_aborted) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0)
            break;
        if (curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy && result == CURLE_OK)
            result = message->data.result;
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

// Returning less than given ends the transfer. Nothing may be thrown back
// through libcurl: running out of memory in a head fails the request like a
// broken head.
std::size_t Transfer::onHeader(char *data, std::size_t size, std::size_t count, void *self)
{
    const std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    try {
        return static_cast<Transfer *>(self)->headerLine(line) ? length : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

std::size_t Transfer::onBody(char *data, std::size_t size, std::size_t count, void *self)
{
    const std::size_t length = size * count;
    return static_cast<Transfer *>(self)->bodyBytes(std::string_view(data, length)) ? length : 0;
}

bool Transfer::bodyBytes(std::string_view bytes)
{
    Response &response = m_response;
    if (!response.final)
        return true;
    if (m_aborted)
        return false;
    // Compressed bytes count as well, though they are not held: one limit
    // for what arrives, whatever it decodes to.
    response.received += bytes.size();
    if (response.received > kMaxBodyBytes) {
        response.failure = kBodyError;
        return false;
    }
    if (!response.decoder) {
        bool held = false;
        try {
            held = appendWithinLimit(response.body, bytes);
        } catch (const std::bad_alloc &) {
        }
        if (!held)
            response.failure = kBodyError;
        return held;
    }
    switch (response.decoder->feed(bytes, response.body, m_aborted)) {
    case GzipDecoder::Result::Ok:
    case GzipDecoder::Result::Damaged:
        // A damaged body is still received to its end, so that a transfer
        // that breaks off is reported as such, as for any body.
        return true;
    case GzipDecoder::Result::TooLarge:
    case GzipDecoder::Result::OutOfMemory:
        response.failure = kDecodeError;
        return false;
    case GzipDecoder::Result::Stopped:
        break;
    }
    return false;
}

bool Transfer::headerLine(std::string_view line)
{
    Response &response = m_response;
    // Trailer fields after a chunked body belong to the answer already read,
    // whatever they look like.
    if (response.final)
        return true;
    if (!response.inHead) {
        // A status line starts a head. libcurl has parsed and checked it
        // already; its code is the three digits after the version, however
        // many blanks stand between them.
        response = Response();
        response.inHead = true;
        long code = 0;
        if (curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code < 100 || code > 999)
            return false;
        response.status = static_cast<int>(code);
        return true;
    }
    if (line.empty())
        return endOfHead();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return true;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (equalsIgnoringAsciiCase(name, "set-cookie")) {
        response.setCookies.emplace_back(value);
    } else if (equalsIgnoringAsciiCase(name, "location")) {
        if (response.location.empty())
            response.location = std::string(value);
    } else if (equalsIgnoringAsciiCase(name, "content-encoding")) {
        response.contentEncoding += (response.contentEncoding.empty() ? "" : ",") + std::string(value);
    } else if (equalsIgnoringAsciiCase(name, "content-length")) {
        noteContentLength(value);
    } else if (equalsIgnoringAsciiCase(name, "transfer-encoding")) {
        response.transferEncoding = true;
    }
    return true;
}

// Content-Length may come as several fields or as a list in one; only the
// same number repeated is one length (RFC 9112, section 6.3). Values that are
// not numbers are left to libcurl.
void Transfer::noteContentLength(std::string_view value)
{
    Response &response = m_response;
    while (!value.empty()) {
        const std::size_t comma = std::min(value.find(','), value.size());
        std::string_view element = trimBlanks(value.substr(0, comma));
        value.remove_prefix(std::min(comma + 1, value.size()));
        if (element.empty() || !std::all_of(element.begin(), element.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        while (element.size() > 1 && element.front() == '0')
            element.remove_prefix(1);
        if (response.contentLength.empty())
            response.contentLength = std::string(element);
        else if (response.contentLength != element)
            response.conflictingLengths = true;
    }
}

// Differing lengths leave the end of the body to guesswork, where the length
// is what ends it: no answer to HEAD, no 204 or 304, not chunked.
bool Transfer::framingIsBroken() const
{
    const Response &response = m_response;
    return response.conflictingLengths && !response.transferEncoding && !m_hopIsHead && response.status != 204
        && response.status != 304;
}

bool Transfer::endOfHead()
{
    Response &response = m_response;
    response.inHead = false;
    if (response.status >= 100 && response.status < 200) {
        response = Response(); // an interim response; the real head follows
        return true;
    }
    if (framingIsBroken())
        return false;
    const std::time_t now = std::time(nullptr);
    for (const std::string &setCookie : response.setCookies)
        m_jar.store(setCookie, m_hopUrl, now);
    if (isRedirectStatus(response.status) && !response.location.empty()) {
        // Its body is never needed (and a HEAD answer announces one it lacks).
        response.redirect = true;
        return false;
    } else {
        response.final = true;
        signalHead();
        // libcurl is told the method only as text, so it would wait for the
        // body that the head announces; a HEAD answer has none.
        if (m_hopIsHead) {
            response.headOnly = true;
            return false;
        }
        if (isGzip(response.contentEncoding)) {
            try {
                response.decoder.emplace(kMaxBodyBytes);
            } catch (const std::bad_alloc &) {
                response.failure = kDecodeError;
                return false;
            }
        }
    }
    return true;
}
