/*
 * ASCII-only helpers for HTTP syntax: token and field-value checks, blank trimming, case folding
 * of A to Z only, and Base64 encoding.
 */
#include "httpsyntax.h"

#include <cstring>

namespace {

bool isTokenChar(unsigned char c)
{
    // The c != 0 test is needed because strchr would find the terminating zero of the set.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

char lower(char c)
{
    // Only A to Z change, whatever the locale; bytes 0x80 and above are kept.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool isHttpToken(std::string_view text)
{
    // An empty token is refused; an empty field value passes.
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

bool isHttpFieldValue(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string asciiLower(std::string_view text)
{
    std::string result(text);
    for (char &c : result)
        c = lower(c);
    return result;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string base64Encode(std::string_view data)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of 3 bytes becomes 4 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    // Full triples first: 24 bits split into four 6-bit alphabet indexes.
    for (; i + 2 < data.size(); i += 3) {
        const unsigned value = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += alphabet[(value >> 6) & 63];
        out += alphabet[value & 63];
    }
    // One leftover byte gives two characters and "==": "M" gives indexes 19 and 16, that is
    // "TQ==".
    if (i + 1 == data.size()) {
        const unsigned value = at(i) << 16;
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        const unsigned value = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += alphabet[(value >> 6) & 63];
        out += '=';
    }
    return out;
}
