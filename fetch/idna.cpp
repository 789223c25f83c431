#include "idna.h"

#include "urlcodec.h"

#include <idn2.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace url::detail {

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

bool isLabelSeparator(char32_t c)
{
    // FULL STOP and the three code points that UTS #46 maps to it.
    return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

bool startsWithAcePrefix(std::u32string_view label)
{
    return label.size() >= 4 && asciiLower(label[0]) == 'x' && asciiLower(label[1]) == 'n'
            && label[2] == '-' && label[3] == '-';
}

bool isAscii(std::u32string_view text)
{
    for (char32_t c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

std::vector<std::u32string_view> splitLabels(std::u32string_view domain)
{
    std::vector<std::u32string_view> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size(); ++i) {
        if (i == domain.size() || isLabelSeparator(domain[i])) {
            labels.push_back(domain.substr(start, i - start));
            start = i + 1;
        }
    }
    return labels;
}

// RFC 3492 parameters.
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialN = 0x80, kInitialBias = 72;
constexpr std::uint32_t kMax = 0x7FFFFFFF;

std::uint32_t adaptBias(std::uint32_t delta, std::uint32_t points, bool first)
{
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias)
{
    return k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
}

// RFC 3492 decoding, used only to look inside labels the library produced
// or already accepted.
std::optional<std::u32string> punycodeDecode(std::string_view input)
{
    std::u32string output;
    std::size_t in = 0;
    const std::size_t lastDash = input.rfind('-');
    if (lastDash != std::string_view::npos) {
        for (std::size_t j = 0; j < lastDash; ++j)
            output += char32_t(static_cast<unsigned char>(input[j]));
        in = lastDash + 1;
    }
    std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    while (in < input.size()) {
        const std::uint32_t oldi = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= input.size())
                return std::nullopt;
            const char c = input[in++];
            std::uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = std::uint32_t(c - '0' + 26);
            else if (c >= 'a' && c <= 'z')
                digit = std::uint32_t(c - 'a');
            else if (c >= 'A' && c <= 'Z')
                digit = std::uint32_t(c - 'A');
            else
                return std::nullopt;
            if (digit > (kMax - i) / w)
                return std::nullopt;
            i += digit * w;
            const std::uint32_t t = threshold(k, bias);
            if (digit < t)
                break;
            if (w > kMax / (kBase - t))
                return std::nullopt;
            w *= kBase - t;
        }
        const auto points = std::uint32_t(output.size() + 1);
        bias = adaptBias(i - oldi, points, oldi == 0);
        if (i / points > kMax - n)
            return std::nullopt;
        n += i / points;
        i %= points;
        output.insert(output.begin() + i, char32_t(n));
        ++i;
    }
    return output;
}

// RFC 3492 encoding of a label the library has mapped and checked piece by piece.
std::optional<std::string> punycodeEncode(std::u32string_view input)
{
    const auto digit = [](std::uint32_t d) { return char(d < 26 ? 'a' + d : '0' + (d - 26)); };
    std::string output;
    for (char32_t c : input) {
        if (c < 0x80)
            output += char(c);
    }
    const auto basic = std::uint32_t(output.size());
    std::uint32_t handled = basic;
    if (basic > 0)
        output += '-';
    std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
    while (handled < input.size()) {
        std::uint32_t m = kMax;
        for (char32_t c : input) {
            if (c >= n && c < m)
                m = c;
        }
        if (m - n > (kMax - delta) / (handled + 1))
            return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta == 0)
                return std::nullopt;
            if (c != n)
                continue;
            std::uint32_t q = delta;
            for (std::uint32_t k = kBase;; k += kBase) {
                const std::uint32_t t = threshold(k, bias);
                if (q < t)
                    break;
                output += digit(t + (q - t) % (kBase - t));
                q = (q - t) / (kBase - t);
            }
            output += digit(q);
            bias = adaptBias(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return output;
}

std::optional<std::u32string> toUnicodeLabel(std::string_view ascii)
{
    if (ascii.size() >= 4 && ascii.compare(0, 4, "xn--") == 0)
        return punycodeDecode(ascii.substr(4));
    return decodeUtf8(ascii);
}

// Right-to-left scripts (bidi classes R, AL and AN live in these blocks).
bool isRightToLeft(char32_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)
            || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// The library checks the Bidi rule only inside a label that holds
// right-to-left text; in a domain that has some, every other label must
// also read as left-to-right: begin with a letter and end with a letter or
// digit. Only ASCII ends can be judged without the full bidi tables.
bool leftToRightLabelsValid(const std::vector<std::string_view> &asciiLabels)
{
    std::vector<std::u32string> labels;
    bool bidiDomain = false;
    for (std::string_view label : asciiLabels) {
        auto unicode = toUnicodeLabel(label);
        if (!unicode)
            return false;
        for (char32_t c : *unicode)
            bidiDomain = bidiDomain || isRightToLeft(c);
        labels.push_back(std::move(*unicode));
    }
    if (!bidiDomain)
        return true;
    for (const std::u32string &label : labels) {
        if (label.empty())
            continue;
        bool rtl = false;
        for (char32_t c : label)
            rtl = rtl || isRightToLeft(c);
        if (rtl)
            continue;
        const char32_t first = label.front(), last = label.back();
        if (first < 0x80 && !isAsciiAlpha(first))
            return false;
        if (last < 0x80 && !isAsciiAlphanumeric(last))
            return false;
    }
    return true;
}

std::optional<std::string> libraryToAscii(std::u32string_view label, int *error)
{
    const std::string utf8 = encodeUtf8(label);
    if (utf8.find('\0') != std::string::npos)
        return std::nullopt;   // a NUL can never end up in a host
    char *raw = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t *>(utf8.c_str()),
                                  reinterpret_cast<std::uint8_t **>(&raw),
                                  IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    std::unique_ptr<char, FreeDeleter> result(raw);
    if (error)
        *error = rc;
    if (rc != IDN2_OK || !result)
        return std::nullopt;
    return std::string(result.get());
}

// The library always applies the IDNA2008 hyphen rules (no hyphen at either
// end, none in the third and fourth place), which UTS #46 drops with
// CheckHyphens=false. Such a label is mapped and checked between its
// hyphens and encoded as a whole here.
std::optional<std::string> hyphenatedLabelToAscii(std::u32string_view label)
{
    std::u32string unicode;
    std::size_t start = 0;
    for (;;) {
        const std::size_t hyphen = label.find(U'-', start);
        const std::u32string_view piece = label.substr(start, hyphen == std::u32string_view::npos
                                                                      ? std::u32string_view::npos
                                                                      : hyphen - start);
        if (!piece.empty()) {
            const auto ascii = libraryToAscii(piece, nullptr);
            if (!ascii || ascii->find('.') != std::string::npos)
                return std::nullopt;
            const auto mapped = toUnicodeLabel(*ascii);
            if (!mapped)
                return std::nullopt;
            unicode += *mapped;
        }
        if (hyphen == std::u32string_view::npos)
            break;
        unicode += U'-';
        start = hyphen + 1;
    }
    if (startsWithAcePrefix(unicode))
        return std::nullopt;
    if (isAscii(unicode))
        return encodeUtf8(unicode);
    const auto encoded = punycodeEncode(unicode);
    if (!encoded)
        return std::nullopt;
    return "xn--" + *encoded;
}

std::optional<std::string> labelToAscii(std::u32string_view label)
{
    if (isAscii(label) && !startsWithAcePrefix(label)) {
        std::string out;
        for (char32_t c : label)
            out += char(asciiLower(c));
        return out;
    }
    int error = IDN2_OK;
    auto ascii = libraryToAscii(label, &error);
    if (ascii || (error != IDN2_HYPHEN_STARTEND && error != IDN2_2HYPHEN))
        return ascii;
    if (!isAscii(label))
        return hyphenatedLabelToAscii(label);
    // An A-label whose Unicode form has such hyphens: valid when that form
    // encodes back to the very same label, as only unchanged code points do.
    std::string lower;
    for (char32_t c : label)
        lower += char(asciiLower(c));
    const auto unicode = punycodeDecode(std::string_view(lower).substr(4));
    if (!unicode || isAscii(*unicode))
        return std::nullopt;
    ascii = hyphenatedLabelToAscii(*unicode);
    if (ascii != lower)
        return std::nullopt;
    return ascii;
}

}

std::optional<std::string> domainToAscii(std::u32string_view domain)
{
    const std::vector<std::u32string_view> labels = splitLabels(domain);
    bool plain = true;
    for (std::u32string_view label : labels)
        plain = plain && isAscii(label) && !startsWithAcePrefix(label);
    // Each label goes through the library on its own: it would otherwise
    // apply its hyphen rules to ASCII labels, which UTS #46 here leaves alone.
    std::string result;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto ascii = labelToAscii(labels[i]);
        if (!ascii)
            return std::nullopt;
        if (i > 0)
            result += '.';
        result += *ascii;
    }
    if (!plain && !leftToRightLabelsValid(splitOnDots(result)))
        return std::nullopt;
    return result;
}

}
