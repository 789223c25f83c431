/*
 * Holds the fixed one-line error texts, plus withUrlPart, which appends the URL in parentheses.
 */
#ifndef FETCHERRORS_H
#define FETCHERRORS_H

#include <string>

// The error texts of the helper, one line each.
constexpr char kBuilderError[] = "builder error";
constexpr char kSendError[] = "error sending request";
constexpr char kRedirectError[] = "error following redirect";
constexpr char kBodyError[] = "request or response body error";
constexpr char kDecodeError[] = "error decoding response body";
constexpr char kUnknownMethod[] = "unknown method ";

inline std::string withUrlPart(const char *text, const std::string &url)
{
    // For example, kBuilderError with url u gives "builder error for url (u)".
    return std::string(text) + " for url (" + url + ")";
}

#endif
