#include "idna.h"

#include "urlcodec.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>
#include <string>

namespace url::detail {

namespace {

struct IdnaClose {
    void operator()(UIDNA *idna) const { uidna_close(idna); }
};

// What UTS #46 reports but the options above switch off: the hyphen rules
// (CheckHyphens=false) and the DNS lengths (VerifyDnsLength=false).
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
        | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
        | UIDNA_ERROR_HYPHEN_3_4;

// ICU refuses the characters whose mapping holds a full stop (digits with a
// full stop, U+2488 to U+249B, and U+1F100); they are mapped here instead.
std::string mapDigitFullStops(std::u32string_view domain)
{
    std::string out;
    for (const char32_t c : domain) {
        if (c >= 0x2488 && c <= 0x249B)
            out += std::to_string(c - 0x2487) + '.';
        else if (c == 0x1F100)
            out += "0.";
        else
            appendUtf8(out, c);
    }
    return out;
}

// ASCII without an "xn--" label maps to its lower case alone.
std::optional<std::string> asciiShortcut(std::u32string_view domain)
{
    std::string out;
    for (const char32_t c : domain) {
        if (c >= 0x80)
            return std::nullopt;
        out += char(asciiLower(c));
    }
    for (const std::string_view label : splitOnDots(out)) {
        if (label.substr(0, 4) == "xn--")
            return std::nullopt;
    }
    return out;
}

const UIDNA *processor()
{
    UErrorCode status = U_ZERO_ERROR;
    static const std::unique_ptr<UIDNA, IdnaClose> idna(
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
    return U_SUCCESS(status) ? idna.get() : nullptr;
}

}

std::optional<std::string> domainToAscii(std::u32string_view domain)
{
    if (auto ascii = asciiShortcut(domain))
        return ascii;
    const UIDNA *idna = processor();
    if (!idna)
        return std::nullopt;
    const std::string input = mapDigitFullStops(domain);
    std::string output(input.size() + 16, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, input.data(), int32_t(input.size()), output.data(),
                                                      int32_t(output.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && std::size_t(length) > output.size()) {
            output.resize(std::size_t(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0)
            return std::nullopt;
        output.resize(std::size_t(length));
        return output;
    }
}

}
