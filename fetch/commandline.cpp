/*
 * Checks and splits the fetch helper's text input: command-line arguments, header lines from
 * VANTEL_FETCH_HEADERS, and Set-Cookie values. Arguments and the environment text must be
 * well-formed UTF-8 before use. Header text is split at its first colon, and both parts are
 * trimmed of Unicode white space by the same decoder. Set-Cookie values keep only printable ASCII
 * and tab, and are cut at the first semicolon.
 */
#include "commandline.h"

#include <cstdint>

const char kUsageLine[] = "usage: vantel-fetch --method VERB --url URL [--header 'Name: value']...";

namespace {

constexpr char kArgumentNotUtf8[] = "invalid UTF-8 in argument";
constexpr char kHeadersNotUtf8[] = "invalid UTF-8 in VANTEL_FETCH_HEADERS";

// Decodes one UTF-8 sequence at text[pos]; returns its length, 0 when the
// bytes there are not well-formed (overlong forms and surrogates included).
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t &codePoint)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off at the end fails instead
    // of reading past the text.
    if (pos + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation adds six bits. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        codePoint = (codePoint << 6) | (byte(pos + i) & 0x3F);
    }
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is rejected as overlong. ED A0
    // 80 decodes to 0xD800, a surrogate.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

} // namespace

// Empty text is valid.
bool isValidUtf8(std::string_view text)
{
    char32_t codePoint;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = decodeUtf8(text, pos, codePoint);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

std::string_view trimWhitespace(std::string_view text)
{
    char32_t codePoint;
    while (!text.empty()) {
        const std::size_t length = decodeUtf8(text, 0, codePoint);
        // Stops at the first non-space character, or at bytes that do not decode.
        if (length == 0 || !isWhiteSpace(codePoint))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Backs up over at most three continuation bytes to find where the last sequence begins.
        // For "a" C2 A0, start moves from 2 to 1, and the two-byte space decoded there ends
        // exactly at the end, so it is removed.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const std::size_t length = decodeUtf8(text, start, codePoint);
        // A sequence that does not end exactly at the end of the text is ill-formed there, and
        // trimming stops.
        if (length != text.size() - start || !isWhiteSpace(codePoint))
            break;
        text.remove_suffix(length);
    }
    return text;
}

std::optional<std::pair<std::string, std::string>> parseHeaderLine(std::string_view line)
{
    // The first colon, so "Host: a:8080" gives the name "Host" and the value "a:8080".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return std::make_pair(std::string(trimWhitespace(line.substr(0, colon))),
                          std::string(trimWhitespace(line.substr(colon + 1))));
}

CommandLineResult parseCommandLine(const std::vector<std::string> &arguments)
{
    FetchRequest request;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (!isValidUtf8(argument))
            return CommandLineError{kArgumentNotUtf8};
        const bool isMethod = argument == "--method";
        const bool isUrl = argument == "--url";
        const bool isHeader = argument == "--header";
        // Unknown flags stop the parse, so a misspelt flag is never taken as a value.
        if (!isMethod && !isUrl && !isHeader)
            return CommandLineError{"unknown argument " + argument};

        // A flag at the very end takes an empty value: for --url that leads to the usage line. A
        // later --method or --url replaces an earlier one, while headers accumulate.
        const bool hasValue = i + 1 < arguments.size();
        std::string value = hasValue ? arguments[++i] : std::string();
        if (!isValidUtf8(value))
            return CommandLineError{kArgumentNotUtf8};
        if (isMethod) {
            request.method = std::move(value);
        } else if (isUrl) {
            request.url = std::move(value);
        } else if (hasValue) {
            // A header value without a colon is dropped without an error.
            if (auto header = parseHeaderLine(value))
                request.headers.push_back(std::move(*header));
        }
    }
    if (request.url.empty())
        return CommandLineError{kUsageLine};
    return request;
}

std::optional<CommandLineError> appendEnvironmentHeaders(HeaderList &headers, const char *value)
{
    if (!value)
        return std::nullopt;
    const std::string_view text(value);
    if (!isValidUtf8(text))
        return CommandLineError{kHeadersNotUtf8};
    std::size_t start = 0;
    // `<=` lets a last line without a newline through. Once the last line is done, start becomes
    // size + 1 and the loop ends. For example, "A: 1\n\nB: 2" yields two headers, and the empty
    // middle line is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (!line.empty()) {
            if (auto header = parseHeaderLine(line))
                headers.push_back(std::move(*header));
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string> cookieLines(const std::vector<std::string> &setCookies)
{
    std::vector<std::string> lines;
    for (const std::string &value : setCookies) {
        bool printable = true;
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            // Any control byte or byte outside ASCII, except tab, drops the whole value.
            if ((byte < 0x20 || byte > 0x7E) && byte != '\t')
                printable = false;
        }
        if (!printable)
            continue;
        const std::string_view text(value);
        // Only name=value before the first ';' is kept, so "id=abc; Path=/; HttpOnly" becomes
        // "id=abc".
        lines.emplace_back(trimWhitespace(text.substr(0, text.find(';'))));
    }
    return lines;
}
