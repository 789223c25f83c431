/*
 * Converts between UTF-8 bytes and code points, and percent-encodes single code points for the URL
 * parser. appendUtf8 is the one encoder behind both encodeUtf8 and appendPercentEncoded, so the
 * escapes always match the bytes that would be written. inEncodeSet decides for each code point
 * whether it must be escaped.
 */
#include "urlcodec.h"

namespace url::detail {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

std::u32string decodeUtf8(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += char32_t(b);
            ++i;
            continue;
        }
        int need = 0;
        char32_t cp = 0;
        // lower and upper bound only the byte right after the lead. They shut out overlong forms
        // (E0, F0), surrogates (ED) and values above U+10FFFF (F4), and are reset to 80..BF once
        // that byte is accepted.
        unsigned char lower = 0x80, upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0)
                lower = 0xA0;
            else if (b == 0xED)
                upper = 0x9F;   // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lower = 0x90;
            else if (b == 0xF4)
                upper = 0x8F;
        } else {
            // C0, C1, F5 to FF and stray continuation bytes each become one U+FFFD on their own.
            out += kReplacement;
            ++i;
            continue;
        }
        ++i;
        bool ok = true;
        for (int k = 0; k < need; ++k) {
            if (i >= n) {
                ok = false;
                break;
            }
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            // For example E2 82 41 decodes to U+FFFD then 'A'. Input that ends mid-sequence gives
            // one U+FFFD at the end.
            if (c < lower || c > upper) {
                ok = false;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
            ++i;
        }
        // A broken sequence is replaced as a whole; the byte that broke it starts anew.
        out += ok ? cp : kReplacement;
    }
    return out;
}

void appendUtf8(std::string &out, char32_t c)
{
    // U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6) is C3 and 0x80|(0xE9&0x3F) is A9.
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string encodeUtf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        appendUtf8(out, c);
    return out;
}

bool inEncodeSet(char32_t c, EncodeSet set)
{
    // Controls, DEL and every non-ASCII code point are in all six sets, so from here on c is
    // printable ASCII.
    if (c < 0x20 || c > 0x7E)
        return true;
    if (set == EncodeSet::C0Control)
        return false;
    // This is checked before the shared list below because the fragment set leaves '#' out.
    if (set == EncodeSet::Fragment)
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>')
        return true;
    switch (set) {
    case EncodeSet::Query:
        return false;
    case EncodeSet::SpecialQuery:
        return c == '\'';
    case EncodeSet::Path:
        return c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
        return c == '?' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' || c == ';'
                || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    default:
        return false;
    }
}

void appendPercentEncoded(std::string &out, char32_t c, EncodeSet set)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Only printable ASCII can fall outside a set, so char(c) is a single byte here.
    if (!inEncodeSet(c, set)) {
        out += char(c);
        return;
    }
    std::string bytes;
    appendUtf8(bytes, c);
    // Each UTF-8 byte is written in upper-case hex, so U+00E9 becomes %C3%A9 and a space in the
    // query set becomes %20.
    for (unsigned char b : bytes) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
}

std::vector<std::string_view> splitOnDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // There is always at least one part: empty text gives one empty part, and "a..b" gives "a",
    // "", "b". The views point into text, which must outlive them.
    for (;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

int hexValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

}
