#ifndef TRANSFER_H
#define TRANSFER_H

#include "cookiejar.h"
#include "curlhandles.h"
#include "fetchrequest.h"
#include "gzipdecoder.h"
#include "proxyselection.h"
#include "url.h"

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// A request ready for the wire: credentials moved into the header list,
// header names in lower case, framing headers left to the transfer.
struct PreparedRequest {
    url::Url url;
    std::string method;
    HeaderList headers;
    std::string body;
    std::string urlForErrors; // the first URL, without credentials
};

// The network side of one run: libcurl on a thread of its own, following
// redirects itself so that it knows which head is the final one. The caller
// waits on the two futures with its own deadlines and may abort at any time.
class Transfer
{
public:
    Transfer(std::string rootsPem, ProxySelection proxies);
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    bool ready() const;
    std::future<void> headArrived() { return m_head.get_future(); }
    std::future<FetchOutcome> finished() { return m_outcome.get_future(); }

    // Starts the network thread; false when it cannot be started.
    bool start(PreparedRequest request);
    // Ends the transfer as soon as the network thread notices; thread-safe.
    void abort();

private:
    struct Response {
        bool inHead = false;
        int status = 0;
        std::vector<std::string> setCookies;
        std::string location;
        std::string contentEncoding;
        std::string contentLength;       // the first value, without leading zeros
        bool conflictingLengths = false;
        bool transferEncoding = false;
        bool redirect = false;
        bool final = false;
        bool headOnly = false; // the final head of a HEAD request: nothing follows
        std::size_t received = 0;
        std::optional<GzipDecoder> decoder;
        std::string body;
        const char *failure = nullptr; // the error text once the body step failed
    };

    void run();
    FetchOutcome followRedirects();
    CURLcode performHop(const url::Url &target, const std::string &method, const HeaderList &headers,
                        const std::string &body);
    bool configure(const url::Url &target, const std::string &method, const CurlSlist &headerList,
                   const std::string &body);
    CurlSlist buildHeaderList(const url::Url &target, const HeaderList &headers, const std::string &body) const;
    CURLcode runUntilDone();
    bool headerLine(std::string_view line);
    void noteContentLength(std::string_view value);
    bool endOfHead();
    bool framingIsBroken() const;
    bool bodyBytes(std::string_view bytes);
    void signalHead();

    static std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *self);
    static std::size_t onBody(char *data, std::size_t size, std::size_t count, void *self);

    const std::string m_rootsPem;
    const ProxySelection m_proxies;
    CurlMulti m_multi;
    CurlEasy m_easy;
    PreparedRequest m_request;
    CookieJar m_jar;
    url::Url m_hopUrl;
    bool m_hopIsHead = false;
    Response m_response;
    bool m_headSignalled = false;
    std::promise<void> m_head;
    std::promise<FetchOutcome> m_outcome;
    // Made before the thread starts: running out of memory must still be
    // reported as the step it happened in.
    FetchError m_sendFailure;
    FetchError m_bodyFailure;
    std::atomic<bool> m_aborted{false};
    std::thread m_thread;
};

#endif
