#include "json.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

// State of one Json::parse call.
struct JsonParser
{
    QByteArray input; // implicitly shared with the caller's text, never copied
    int pos = 0;      // next byte to read
    QString errorText;
    int depth = 0; // arrays and objects open around pos
    // Entries of the objects open around pos, in text order, innermost last.
    std::vector<std::pair<QString, QVariant>> members;
};

namespace {

// Significant digits of a written double.
constexpr int kDoubleDigits = 15;
// Longest escape the writer emits for one UTF-16 unit ("\u001f").
constexpr int kMaxBytesPerUnit = 6;

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
constexpr int kMaxExactPowerOfTen = 22;
// Integers up to 2^53 are exact in a double.
constexpr std::uint64_t kMaxExactMantissa = std::uint64_t(1) << 53;
// Exponents beyond this are left to the general conversion.
constexpr int kMaxFastExponent = 10000;
// Objects up to this many entries are filled one entry at a time: a few
// comparisons per key cost less than collecting and sorting them first.
constexpr int kSmallObject = 16;

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void skipSpace(JsonParser &parser)
{
    const char *data = parser.input.constData();
    const int size = parser.input.size();
    int pos = parser.pos;
    while (pos < size && isSpace(data[pos]))
        ++pos;
    parser.pos = pos;
}

// Value of each byte as a hexadecimal digit, -1 for the others.
struct HexDigits
{
    signed char value[256];
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = -1;
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<signed char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) {
            value[c] = static_cast<signed char>(c - 'a' + 10);
            value[c - 'a' + 'A'] = static_cast<signed char>(c - 'a' + 10);
        }
    }
};
constexpr HexDigits kHexDigits;

inline int hexDigit(char c)
{
    return kHexDigits.value[uchar(c)];
}

// The four bytes after "\u" as one UTF-16 unit, by QByteArray::toUShort's
// rules (which also take a sign, spaces or "0x"); four hex digits need no copy.
bool readEscapeUnit(const QByteArray &input, int pos, ushort *unit)
{
    if (pos + 4 <= input.size()) {
        const char *p = input.constData() + pos;
        const int a = hexDigit(p[0]), b = hexDigit(p[1]), c = hexDigit(p[2]), d = hexDigit(p[3]);
        if ((a | b | c | d) >= 0) {
            *unit = ushort((a << 12) | (b << 8) | (c << 4) | d);
            return true;
        }
    }
    bool ok = false;
    *unit = input.mid(pos, 4).toUShort(&ok, 16);
    return ok;
}

// The UTF-8 byte-order marks at the start of bytes. QString::fromUtf8 drops
// one there, which would lose a U+FEFF that begins a run of string bytes.
int leadingByteOrderMarks(const char *bytes, int length)
{
    int marks = 0;
    while (length - 3 * marks >= 3 && std::memcmp(bytes + 3 * marks, "\xEF\xBB\xBF", 3) == 0)
        ++marks;
    return marks;
}

// A string without escapes: its bytes decoded at once.
QString decodeUtf8(const char *bytes, int length)
{
    const int marks = leadingByteOrderMarks(bytes, length);
    if (marks == 0)
        return length ? QString::fromUtf8(bytes, length) : QString();
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(bytes + 3 * marks, length - 3 * marks);
}

// The code point of the well-formed UTF-8 sequence at bytes, and its
// length; 0 for anything else, and for noncharacters, which are left to
// QString::fromUtf8 to decide.
int wellFormedSequence(const uchar *bytes, int length, uint *code)
{
    const auto continuation = [&](int i) { return i < length && (bytes[i] & 0xC0) == 0x80; };
    const uint lead = bytes[0];
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!continuation(1))
            return 0;
        *code = ((lead & 0x1F) << 6) | (bytes[1] & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        *code = ((lead & 0x0F) << 12) | ((bytes[1] & 0x3Fu) << 6) | (bytes[2] & 0x3F);
        if (*code < 0x800 || QChar::isSurrogate(*code) || QChar::isNonCharacter(*code))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        *code = ((lead & 0x07) << 18) | ((bytes[1] & 0x3Fu) << 12) | ((bytes[2] & 0x3Fu) << 6) | (bytes[3] & 0x3F);
        if (*code < 0x10000 || *code > 0x10FFFF || QChar::isNonCharacter(*code))
            return 0;
        return 4;
    }
    return 0;
}

// A run of plain string bytes written to out, which has room for one UTF-16
// unit per byte (UTF-8 never needs more); returns the end of what was
// written. Well-formed UTF-8 is decoded here; from the first byte that is
// not, QString::fromUtf8 takes the rest of the run. It decodes that rest
// as it would within the whole run: no sequence reaches back past a
// complete character.
QChar *decodeUtf8Into(QChar *out, const char *bytes, int length)
{
    const uchar *p = reinterpret_cast<const uchar *>(bytes);
    int pos = 0;
    while (pos < length) {
        if (p[pos] < 0x80) {
            *out++ = QLatin1Char(char(p[pos++]));
            continue;
        }
        uint code = 0;
        const int taken = wellFormedSequence(p + pos, length - pos, &code);
        if (taken == 0) {
            const QString rest = decodeUtf8(bytes + pos, length - pos);
            std::memcpy(static_cast<void *>(out), rest.constData(), size_t(rest.size()) * sizeof(QChar));
            return out + rest.size();
        }
        if (QChar::requiresSurrogates(code)) {
            *out++ = QChar(QChar::highSurrogate(code));
            *out++ = QChar(QChar::lowSurrogate(code));
        } else {
            *out++ = QChar(ushort(code));
        }
        pos += taken;
    }
    return out;
}

// Where the string whose text starts at from ends, and how many UTF-16
// units its text can have at most: one per plain byte and one per escape.
struct StringExtent
{
    int end = 0;        // index of the closing quotation mark, or the input's size
    int maxUnits = 0;
    bool escaped = false;
};

StringExtent stringExtent(const char *data, int size, int from)
{
    StringExtent extent;
    int pos = from;
    while (pos < size) {
        const char c = data[pos];
        if (c == '"')
            break;
        ++extent.maxUnits;
        if (c != '\\') {
            ++pos;
            continue;
        }
        extent.escaped = true;
        // The four bytes of a \u escape that converts hold no quotation
        // mark; one that does not convert ends the reading anyway.
        pos += pos + 1 < size && data[pos + 1] == 'u' ? 6 : 2;
    }
    extent.end = std::min(pos, size);
    return extent;
}

// Digits with at most a leading sign, as QByteArray::toLongLong reads them.
bool toLongLong(const char *s, int length, qlonglong *result)
{
    const char *end = s + length;
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) {
        negative = *s == '-';
        ++s;
    }
    if (s == end)
        return false;
    const std::uint64_t limit = std::uint64_t(std::numeric_limits<qlonglong>::max()) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (; s < end; ++s) {
        const unsigned digit = unsigned(*s - '0');
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *result = negative && value ? -qlonglong(value - 1) - 1 : qlonglong(value);
    return true;
}

// The plain forms [sign]digits[.digits][e[sign]digits] whose digits fit a
// double's mantissa and whose power of ten is exact take a single rounding,
// so the result is the correctly rounded one that Qt's conversion gives too.
// Anything else returns false and goes to Qt's conversion.
bool fastToDouble(const char *s, int length, double *result)
{
    const char *end = s + length;
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) {
        negative = *s == '-';
        ++s;
    }
    std::uint64_t mantissa = 0;
    int exponent = 0;
    const char *digits = s;
    for (; s < end && isDigit(*s); ++s) {
        if (mantissa > (kMaxExactMantissa - 9) / 10)
            return false;
        mantissa = mantissa * 10 + unsigned(*s - '0');
    }
    if (s == digits)
        return false;
    if (s < end && *s == '.') {
        const char *fraction = ++s;
        for (; s < end && isDigit(*s); ++s) {
            if (mantissa > (kMaxExactMantissa - 9) / 10)
                return false;
            mantissa = mantissa * 10 + unsigned(*s - '0');
            --exponent;
        }
        if (s == fraction)
            return false;
    }
    if (s < end && (*s == 'e' || *s == 'E')) {
        ++s;
        bool negativeExponent = false;
        if (s < end && (*s == '-' || *s == '+')) {
            negativeExponent = *s == '-';
            ++s;
        }
        const char *exponentDigits = s;
        int value = 0;
        for (; s < end && isDigit(*s); ++s) {
            if (value > kMaxFastExponent)
                return false;
            value = value * 10 + (*s - '0');
        }
        if (s == exponentDigits)
            return false;
        exponent += negativeExponent ? -value : value;
    }
    if (s != end || exponent < -kMaxExactPowerOfTen || exponent > kMaxExactPowerOfTen)
        return false;
    double value = double(mantissa);
    if (exponent < 0)
        value /= kExactPowersOfTen[-exponent];
    else
        value *= kExactPowersOfTen[exponent];
    *result = negative ? -value : value;
    return true;
}

void appendInteger(QByteArray &out, qlonglong value)
{
    char buffer[24];
    char *end = buffer + sizeof buffer;
    char *p = end;
    std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--p = '-';
    out.append(p, int(end - p));
}

// QByteArray::number(value, 'g', 15) without its locale machinery: the same
// digits and exponent form, and "0" for either zero.
void appendDouble(QByteArray &out, double value)
{
    // NaN and the infinities have no JSON form; null keeps the text readable.
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    if (value == 0) {
        out.append('0');
        return;
    }
    // Qt rounds an exact half at the 16th digit away from zero, the standard
    // conversion to even. Only "50" in the 16th and 17th digits can be such a
    // half; those few go to Qt's own conversion.
    char buffer[32];
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value,
                                           std::chars_format::scientific, kDoubleDigits + 1);
    const char *digits = buffer + (value < 0 ? 1 : 0); // "d.dddd...e+xx"
    if (digits[kDoubleDigits + 1] == '5' && digits[kDoubleDigits + 2] == '0') {
        out.append(QByteArray::number(value, 'g', kDoubleDigits));
        return;
    }
    r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, kDoubleDigits);
    out.append(buffer, int(r.ptr - buffer));
}

// The entries of one object, from first to the end of members, as a map:
// ascending keys, the last of equal keys winning. Going in from the largest
// key down, each entry is put before the smallest one so far, which takes
// the same small effort however large the map already is.
QVariantMap mapOf(std::vector<std::pair<QString, QVariant>> &members, size_t first)
{
    using Member = std::pair<QString, QVariant>;
    const auto begin = members.begin() + std::ptrdiff_t(first);
    const auto end = members.end();
    QVariantMap map;
    // Most writers put keys in order already; then the sort is not needed.
    const auto notAscending = [](const Member &a, const Member &b) { return !(a.first < b.first); };
    if (std::adjacent_find(begin, end, notAscending) != end)
        std::stable_sort(begin, end, [](const Member &a, const Member &b) { return a.first < b.first; });
    auto smallest = map.end();
    for (auto it = end; it != begin;) {
        --it;
        // Of equal keys, now side by side in text order, the last wins.
        if (smallest != map.end() && !(it->first < smallest.key()))
            continue;
        smallest = map.insert(smallest, it->first, it->second);
    }
    members.erase(begin, end);
    return map;
}

} // namespace

QVariant Json::parse(const QByteArray &text, QString *error)
{
    JsonParser parser;
    parser.input = text;
    skipSpace(parser);
    QVariant result = parseValue(parser);
    if (parser.errorText.isEmpty()) {
        skipSpace(parser);
        if (parser.pos < parser.input.size())
            fail(parser, "trailing characters");
    }
    if (!parser.errorText.isEmpty())
        result = QVariant();
    if (error)
        *error = parser.errorText;
    return result;
}

QVariant Json::parseValue(JsonParser &parser)
{
    if (parser.pos >= parser.input.size()) {
        fail(parser, "unexpected end");
        return QVariant();
    }
    switch (parser.input.at(parser.pos)) {
    case '"':
        return parseString(parser);
    case '[':
        return parseArray(parser);
    case '{':
        return parseObject(parser);
    case 't':
        return parseLiteral(parser, "true", 4) ? QVariant(true) : QVariant();
    case 'f':
        return parseLiteral(parser, "false", 5) ? QVariant(false) : QVariant();
    case 'n':
        parseLiteral(parser, "null", 4);
        return QVariant();
    default:
        return parseNumber(parser);
    }
}

bool Json::parseLiteral(JsonParser &parser, const char *literal, int length)
{
    if (parser.input.size() - parser.pos >= length
        && std::memcmp(parser.input.constData() + parser.pos, literal, size_t(length)) == 0) {
        parser.pos += length;
        return true;
    }
    fail(parser, "unknown value");
    return false;
}

QVariant Json::parseNumber(JsonParser &parser)
{
    const char *data = parser.input.constData();
    const int size = parser.input.size();
    const int start = parser.pos;
    int pos = start;
    if (pos < size && (data[pos] == '+' || data[pos] == '-'))
        ++pos;
    bool floating = false;
    for (; pos < size; ++pos) {
        const char c = data[pos];
        if (isDigit(c))
            continue;
        if (c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')
            floating = true;
        else
            break;
    }
    if (pos == start) {
        fail(parser, "expected a number");
        return QVariant();
    }
    parser.pos = pos;
    const char *text = data + start;
    const int length = pos - start;
    if (!floating) {
        qlonglong integer = 0;
        if (toLongLong(text, length, &integer))
            return integer;
    } else {
        double number = 0;
        if (fastToDouble(text, length, &number))
            return number;
    }
    // Rare forms: huge integers, long mantissas, odd exponents, bad numbers.
    bool ok = false;
    const double number = parser.input.mid(start, length).toDouble(&ok);
    if (ok)
        return number;
    fail(parser, "bad number");
    return QVariant();
}

QVariant Json::parseString(JsonParser &parser)
{
    QString text;
    if (!readString(parser, text))
        return QVariant();
    return text;
}

bool Json::readString(JsonParser &parser, QString &text)
{
    const char *data = parser.input.constData();
    const int size = parser.input.size();
    const int first = parser.pos + 1;
    const StringExtent extent = stringExtent(data, size, first);
    if (!extent.escaped) {
        if (extent.end >= size) {
            parser.pos = size;
            fail(parser, "unterminated string");
            return false;
        }
        text = decodeUtf8(data + first, extent.end - first);
        parser.pos = extent.end + 1;
        return true;
    }

    // Every escape and every plain byte gives at most one UTF-16 unit, so
    // one buffer of that size takes the whole text.
    QString buffer(extent.maxUnits, Qt::Uninitialized);
    QChar *const begin = buffer.data();
    QChar *out = begin;
    int pos = first;
    for (;;) {
        if (pos >= size) {
            parser.pos = pos;
            fail(parser, "unterminated string");
            return false;
        }
        const char c = data[pos];
        if (c == '"') {
            parser.pos = pos + 1;
            break;
        }
        if (c != '\\') {
            int runEnd = pos + 1;
            while (runEnd < size && data[runEnd] != '"' && data[runEnd] != '\\')
                ++runEnd;
            out = decodeUtf8Into(out, data + pos, runEnd - pos);
            pos = runEnd;
            continue;
        }
        if (pos + 1 >= size) {
            parser.pos = size;
            fail(parser, "unterminated string");
            return false;
        }
        const char escape = data[pos + 1];
        pos += 2;
        switch (escape) {
        case '"':
        case '/':
        case '\\':
            *out++ = QLatin1Char(escape);
            break;
        case 'b':
            *out++ = QChar(0x08);
            break;
        case 'f':
            *out++ = QChar(0x0C);
            break;
        case 'n':
            *out++ = QChar(0x0A);
            break;
        case 'r':
            *out++ = QChar(0x0D);
            break;
        case 't':
            *out++ = QChar(0x09);
            break;
        case 'u': {
            ushort unit = 0;
            if (!readEscapeUnit(parser.input, pos, &unit)) {
                parser.pos = pos;
                fail(parser, "bad \\u escape");
                return false;
            }
            *out++ = QChar(unit);
            // Four on, even where fewer bytes were left: the string is then
            // unterminated at an index past the end.
            pos += 4;
            break;
        }
        default:
            parser.pos = pos;
            fail(parser, "bad escape");
            return false;
        }
    }
    const int length = int(out - begin);
    buffer.resize(length);
    // Escapes of six bytes leave most of the buffer unused; give it back.
    if (length < buffer.capacity() / 2)
        buffer.squeeze();
    text = buffer;
    return true;
}

bool Json::enterContainer(JsonParser &parser, char close)
{
    if (parser.depth >= kMaxDepth) {
        fail(parser, "nesting too deep");
        return false;
    }
    ++parser.depth;
    ++parser.pos;
    skipSpace(parser);
    return !closeContainer(parser, close);
}

bool Json::closeContainer(JsonParser &parser, char close)
{
    if (parser.pos < parser.input.size() && parser.input.at(parser.pos) == close) {
        ++parser.pos;
        --parser.depth;
        return true;
    }
    return false;
}

Json::Step Json::afterElement(JsonParser &parser, char close, const char *unterminated, const char *expected)
{
    skipSpace(parser);
    if (parser.pos >= parser.input.size()) {
        fail(parser, unterminated);
        return Step::Failed;
    }
    if (parser.input.at(parser.pos) == ',') {
        ++parser.pos;
        return Step::Next;
    }
    if (closeContainer(parser, close))
        return Step::Closed;
    fail(parser, expected);
    return Step::Failed;
}

QVariant Json::parseArray(JsonParser &parser)
{
    QVariantList list;
    if (!enterContainer(parser, ']'))
        return parser.errorText.isEmpty() ? QVariant(list) : QVariant();
    for (;;) {
        skipSpace(parser);
        const QVariant value = parseValue(parser);
        if (!parser.errorText.isEmpty())
            return QVariant();
        list.append(value);
        const Step step = afterElement(parser, ']', "unterminated array", "expected ',' or ']'");
        if (step == Step::Closed)
            return list;
        if (step == Step::Failed)
            return QVariant();
    }
}

QVariant Json::parseObject(JsonParser &parser)
{
    QVariantMap map;
    if (!enterContainer(parser, '}'))
        return parser.errorText.isEmpty() ? QVariant(map) : QVariant();
    // A small object goes straight into its map; a wide one collects its
    // entries first and becomes a map in one go.
    const size_t first = parser.members.size();
    bool wide = false;
    for (;;) {
        skipSpace(parser);
        if (parser.pos >= parser.input.size() || parser.input.at(parser.pos) != '"') {
            fail(parser, "expected a key");
            return QVariant();
        }
        QString key;
        if (!readString(parser, key))
            return QVariant();
        skipSpace(parser);
        if (parser.pos >= parser.input.size() || parser.input.at(parser.pos) != ':') {
            fail(parser, "expected ':'");
            return QVariant();
        }
        ++parser.pos;
        skipSpace(parser);
        QVariant value = parseValue(parser);
        if (!parser.errorText.isEmpty())
            return QVariant();
        if (!wide && map.size() < kSmallObject) {
            map.insert(key, value);
        } else {
            if (!wide) {
                // The entries so far, in ascending order, come before all
                // later ones in the text too.
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    parser.members.emplace_back(it.key(), it.value());
                map.clear();
                wide = true;
            }
            parser.members.emplace_back(std::move(key), std::move(value));
        }
        const Step step = afterElement(parser, '}', "unterminated object", "expected ',' or '}'");
        if (step == Step::Closed)
            return wide ? mapOf(parser.members, first) : map;
        if (step == Step::Failed)
            return QVariant();
    }
}

void Json::fail(JsonParser &parser, const char *message)
{
    if (!parser.errorText.isEmpty())
        return;
    parser.errorText = QStringLiteral("%1 at byte %2").arg(QLatin1String(message)).arg(parser.pos);
}

QByteArray Json::serialize(const QVariant &value)
{
    QByteArray out;
    writeValue(out, value);
    return out;
}

void Json::writeValue(QByteArray &out, const QVariant &value)
{
    if (value.isNull()) {
        out.append("null", 4);
        return;
    }
    switch (value.userType()) {
    case QMetaType::Bool:
        if (value.toBool())
            out.append("true", 4);
        else
            out.append("false", 5);
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        appendInteger(out, value.toLongLong());
        return;
    case QMetaType::Double:
        appendDouble(out, *static_cast<const double *>(value.constData()));
        return;
    case QMetaType::QString:
        writeString(out, *static_cast<const QString *>(value.constData()));
        return;
    case QMetaType::QVariantMap: {
        const QVariantMap &map = *static_cast<const QVariantMap *>(value.constData());
        out.append('{');
        bool first = true;
        for (auto it = map.cbegin(), end = map.cend(); it != end; ++it) {
            if (!first)
                out.append(',');
            first = false;
            writeString(out, it.key());
            out.append(':');
            writeValue(out, it.value());
        }
        out.append('}');
        return;
    }
    case QMetaType::QVariantList: {
        const QVariantList &list = *static_cast<const QVariantList *>(value.constData());
        out.append('[');
        bool first = true;
        for (const QVariant &element : list) {
            if (!first)
                out.append(',');
            first = false;
            writeValue(out, element);
        }
        out.append(']');
        return;
    }
    default:
        writeString(out, value.toString());
        return;
    }
}

// Encodes the UTF-16 text straight into out, byte for byte what escaping
// QString::toUtf8() gives (a lone surrogate becomes '?' as there).
void Json::writeString(QByteArray &out, const QString &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const int start = out.size();
    out.resize(start + 2 + kMaxBytesPerUnit * text.size());
    char *dst = out.data() + start;
    const ushort *src = text.utf16();
    const ushort *end = src + text.size();
    *dst++ = '"';
    while (src < end) {
        const ushort c = *src++;
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            *dst++ = char(c);
        } else if (c < 0x20 || c == '"' || c == '\\') {
            *dst++ = '\\';
            switch (c) {
            case '"':
                *dst++ = '"';
                break;
            case '\\':
                *dst++ = '\\';
                break;
            case 0x08:
                *dst++ = 'b';
                break;
            case 0x09:
                *dst++ = 't';
                break;
            case 0x0A:
                *dst++ = 'n';
                break;
            case 0x0C:
                *dst++ = 'f';
                break;
            case 0x0D:
                *dst++ = 'r';
                break;
            default:
                *dst++ = 'u';
                *dst++ = '0';
                *dst++ = '0';
                *dst++ = hex[c >> 4];
                *dst++ = hex[c & 0xF];
                break;
            }
        } else if (c < 0x800) {
            *dst++ = char(0xC0 | (c >> 6));
            *dst++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && src < end && QChar::isLowSurrogate(*src)) {
            const uint code = QChar::surrogateToUcs4(c, *src++);
            *dst++ = char(0xF0 | (code >> 18));
            *dst++ = char(0x80 | ((code >> 12) & 0x3F));
            *dst++ = char(0x80 | ((code >> 6) & 0x3F));
            *dst++ = char(0x80 | (code & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            *dst++ = '?';
        } else {
            *dst++ = char(0xE0 | (c >> 12));
            *dst++ = char(0x80 | ((c >> 6) & 0x3F));
            *dst++ = char(0x80 | (c & 0x3F));
        }
    }
    *dst++ = '"';
    out.resize(int(dst - out.constData()));
}

QVariant Json::valueAt(const QVariant &root, const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QVariant current = root;
    for (const QString &part : parts) {
        bool isIndex = false;
        const int index = part.toInt(&isIndex, 10);
        if (isIndex && current.userType() == QMetaType::QVariantList) {
            const QVariantList list = current.toList();
            if (index < 0 || index >= list.size())
                return QVariant();
            current = list.at(index);
        } else if (current.userType() == QMetaType::QVariantMap) {
            const QVariantMap map = current.toMap();
            const auto it = map.constFind(part);
            if (it == map.constEnd())
                return QVariant();
            current = it.value();
        } else {
            return QVariant();
        }
    }
    return current;
}
