#ifndef CURLHANDLES_H
#define CURLHANDLES_H

#include <curl/curl.h>
#include <memory>

// One owner for each libcurl resource, released on every path.
struct CurlEasyCleanup {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiCleanup {
    void operator()(CURLM *handle) const { curl_multi_cleanup(handle); }
};
struct CurlSlistCleanup {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistCleanup>;

// Appends one line; false when libcurl could not take it (the list is kept).
inline bool appendToSlist(CurlSlist &list, const char *line)
{
    curl_slist *grown = curl_slist_append(list.get(), line);
    if (!grown)
        return false;
    list.release();
    list.reset(grown);
    return true;
}

#endif
