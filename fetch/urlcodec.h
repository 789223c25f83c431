#ifndef VANTEL_URLCODEC_H
#define VANTEL_URLCODEC_H

#include <string>
#include <string_view>
#include <vector>

// Code points, UTF-8 and percent-encoding as the URL parser needs them.
namespace url::detail {

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
};

// Decodes UTF-8; each ill-formed sequence becomes one U+FFFD.
std::u32string decodeUtf8(std::string_view bytes);
void appendUtf8(std::string &out, char32_t c);
std::string encodeUtf8(std::u32string_view text);

bool inEncodeSet(char32_t c, EncodeSet set);
// Appends c as UTF-8, each byte in the set written as "%XX".
void appendPercentEncoded(std::string &out, char32_t c, EncodeSet set);

inline bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool isAsciiHexDigit(char32_t c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool isAsciiAlpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiAlphanumeric(char32_t c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
inline char32_t asciiLower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
int hexValue(char32_t c);
// Strictly splits on U+002E: "a." gives "a" and an empty part.
std::vector<std::string_view> splitOnDots(std::string_view text);

}

#endif
