/*
 * Implements the host parser. Bracketed input goes through the IPv6 parser and serialiser, and
 * opaque hosts are checked and percent-encoded. Any other input is percent-decoded, passed through
 * domainToAscii and screened for forbidden code points; when its last label looks numeric, it is
 * replaced by the dotted-decimal result of the IPv4 parser. IPv4 parts may be decimal, octal or
 * hexadecimal and are clamped at a cap so long digit strings cannot overflow. Only parseHost is
 * visible outside this file, and every failure comes back as nullopt.
 */
#include "urlhost.h"

#include "idna.h"
#include "url.h"
#include "urlcodec.h"

#include <array>
#include <cstdint>
#include <vector>

namespace url::detail {

namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Any part bigger than this is out of range however it is used, so larger
// numbers are held at it instead of overflowing.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t(1) << 40;

bool isForbiddenHostCodePoint(char32_t c)
{
    switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool isForbiddenDomainCodePoint(char32_t c)
{
    return isForbiddenHostCodePoint(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<Ipv6Address> parseIpv6(std::u32string_view input)
{
    Ipv6Address address{};
    int pieceIndex = 0;
    int compress = -1;
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : char32_t(-1); };
    constexpr char32_t kEof = char32_t(-1);

    // A leading colon is valid only as "::", which counts as an empty first piece and marks where
    // the zeros go.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        ++pieceIndex;
        compress = pieceIndex;
    }
    while (at(pointer) != kEof) {
        if (pieceIndex == 8)
            return std::nullopt;
        // A colon at the start of a piece is the second half of "::", and a second "::" in one
        // address fails.
        if (at(pointer) == ':') {
            if (compress != -1)
                return std::nullopt;
            ++pointer;
            ++pieceIndex;
            compress = pieceIndex;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Each piece takes at most four hex digits. A fifth leaves the pointer on a digit, which
        // then fails as being neither ':', '.' nor the end.
        while (length < 4 && isAsciiHexDigit(at(pointer))) {
            value = value * 0x10 + unsigned(hexValue(at(pointer)));
            ++pointer;
            ++length;
        }
        // A dot means the digits just read begin an embedded IPv4 address, so the pointer steps
        // back over them. That address needs two free pieces, hence the limit of 6.
        if (at(pointer) == '.') {
            if (length == 0)
                return std::nullopt;
            pointer -= std::size_t(length);
            if (pieceIndex > 6)
                return std::nullopt;
            int numbersSeen = 0;
            while (at(pointer) != kEof) {
                int ipv4Piece = -1;
                if (numbersSeen > 0) {
                    if (at(pointer) == '.' && numbersSeen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (!isAsciiDigit(at(pointer)))
                    return std::nullopt;
                while (isAsciiDigit(at(pointer))) {
                    const int number = int(at(pointer) - '0');
                    if (ipv4Piece == -1)
                        ipv4Piece = number;
                    else if (ipv4Piece == 0)
                        return std::nullopt;   // no leading zeros
                    else
                        ipv4Piece = ipv4Piece * 10 + number;
                    if (ipv4Piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                address[pieceIndex] = std::uint16_t(address[pieceIndex] * 0x100 + ipv4Piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4)
                    ++pieceIndex;
            }
            if (numbersSeen != 4)
                return std::nullopt;
            break;
        }
        // A colon after a piece must be followed by more input, so a single trailing colon fails.
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == kEof)
                return std::nullopt;
        } else if (at(pointer) != kEof) {
            return std::nullopt;
        }
        address[pieceIndex] = std::uint16_t(value);
        ++pieceIndex;
    }
    // For "1::2", piece 0 becomes 1, the second colon sets compress to 2, and "2" lands in piece
    // 2. The shuffle below then moves it to piece 7, giving 1:0:0:0:0:0:0:2.
    if (compress != -1) {
        int swaps = pieceIndex - compress;
        pieceIndex = 7;
        // The pieces from compress onward are swapped, last first, to the end of the address, and
        // the zeros they leave behind fill the gap.
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(address[pieceIndex], address[compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        // Without "::" there must be exactly eight pieces.
        return std::nullopt;
    }
    return address;
}

std::string serializeIpv6(const Ipv6Address &address)
{
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1;
    // Starting at 1 means a single zero piece is never compressed. The strict > below keeps the
    // first of equally long runs, so 1:0:0:2:0:0:3:4 compresses at piece 1.
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > bestLength) {
            bestLength = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string output;
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // The piece before the run has already written its ':', so only one more is added,
            // except at the start. A run ending at piece 7 leaves a trailing "::".
            output += i == 0 ? "::" : ":";
            i += bestLength - 1;
            continue;
        }
        const unsigned piece = address[i];
        bool started = false;
        // Leading zero digits are dropped but the last digit is always written, so 0x0db8 prints
        // db8 and 0 prints 0.
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                output += kHex[digit];
                started = true;
            }
        }
        if (i != 7)
            output += ':';
    }
    return output;
}

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal; nullopt
// when the text is not a number of that form.
std::optional<std::uint64_t> parseIpv4Number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    // "0x" with nothing after it gives 0, and a lone "0" stays decimal. For example "0x7f" is 127
    // and "010" is 8.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        const int digit = hexValue(char32_t(static_cast<unsigned char>(c)));
        if (digit < 0 || unsigned(digit) >= radix)
            return std::nullopt;
        value = value * radix + unsigned(digit);
        // Holding at 2^40 keeps value * 16 within 64 bits while still failing every later range
        // check.
        if (value > kIpv4NumberCap)
            value = kIpv4NumberCap;
    }
    return value;
}

bool endsInANumber(std::string_view domain)
{
    std::vector<std::string_view> parts = splitOnDots(domain);
    // One trailing empty label, as in "host.1.", is ignored. A bare empty string is not a number.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    bool allDigits = !last.empty();
    for (char c : last)
        allDigits = allDigits && isAsciiDigit(char32_t(c));
    // A last label such as "0x1f" also counts, so "a.0x1f" is sent to the IPv4 parser and then
    // fails on "a".
    return allDigits || parseIpv4Number(last).has_value();
}

std::optional<std::string> parseIpv4(std::string_view input)
{
    std::vector<std::string_view> parts = splitOnDots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto number = parseIpv4Number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // The last number fills all the bytes the earlier parts left over.
    const std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
    // With three parts the limit is 2^16, so "1.2.3" packs to 1.2.0.3. A single part may be any
    // value below 2^32.
    if (numbers.back() >= limit)
        return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    std::string output;
    for (int shift = 24; shift >= 0; shift -= 8) {
        output += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift != 0)
            output += '.';
    }
    return output;
}

std::optional<std::string> parseOpaqueHost(std::u32string_view input)
{
    std::string output;
    for (char32_t c : input) {
        if (isForbiddenHostCodePoint(c))
            return std::nullopt;
        // '%' is not forbidden, so existing escapes pass through unchanged.
        appendPercentEncoded(output, c, EncodeSet::C0Control);
    }
    return output;
}

}

std::optional<std::string> parseHost(std::u32string_view input, bool isOpaque)
{
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return std::nullopt;
        const auto address = parseIpv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return "[" + serializeIpv6(*address) + "]";
    }
    if (isOpaque)
        return parseOpaqueHost(input);

    // The round trip through UTF-8 decodes percent-escaped bytes and reads them as code points.
    // Bytes that are not valid UTF-8 become U+FFFD.
    const std::u32string domain = decodeUtf8(percentDecode(encodeUtf8(input)));
    const auto asciiDomain = domainToAscii(domain);
    if (!asciiDomain || asciiDomain->empty())
        return std::nullopt;
    for (char c : *asciiDomain) {
        if (isForbiddenDomainCodePoint(char32_t(static_cast<unsigned char>(c))))
            return std::nullopt;
    }
    // A host whose last label is numeric must be a valid IPv4 address; it never falls back to
    // being a domain.
    if (endsInANumber(*asciiDomain))
        return parseIpv4(*asciiDomain);
    return asciiDomain;
}

}
