#include "json.h"
#include "testmain.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A typed, exact text of a variant tree: QVariant's own operator== converts
// (2 equals 2.0, a null string equals an empty one), which would hide faults.
QString describe(const QVariant &value)
{
    // Each case tags the value with its type, so a qlonglong 2 ("int:2"), a double 2 and any other
    // integer type such as int (falling to "other:int") all describe differently, and a wrong
    // result type fails the comparison.
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("invalid");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::LongLong:
        return QStringLiteral("int:%1").arg(value.toLongLong());
    case QMetaType::Double: {
        const double d = value.toDouble();
        // The 17 significant digits plus the raw bit pattern in 16 hex digits separate -0.0 from
        // 0.0, and any two doubles that would print alike.
        quint64 bits = 0;
        std::memcpy(&bits, &d, sizeof d);
        return QStringLiteral("double:%1(%2)").arg(d, 0, 'g', 17).arg(bits, 16, 16, QLatin1Char('0'));
    }
    case QMetaType::QString: {
        const QString s = value.toString();
        // Null and empty strings are kept apart here, because the reader gives a null string for
        // an empty JSON string and the tests check exactly that.
        if (s.isNull())
            return QStringLiteral("string:null");
        QString units;
        // Each UTF-16 unit is listed as four hex digits, so lone surrogates, NUL and U+FEFF show
        // up in failure messages as the units they are.
        for (const QChar c : s)
            units += QStringLiteral(" %1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        return QStringLiteral("string:") + units;
    }
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant &v : value.toList())
            items << describe(v);
        return QStringLiteral("[") + items.join(QLatin1Char(',')) + QStringLiteral("]");
    }
    case QMetaType::QVariantMap: {
        QStringList items;
        const QVariantMap map = value.toMap();
        // QVariantMap iterates in key order, so maps with the same entries describe alike whatever
        // their insertion order; keys also go through describe, so a null key shows as
        // "string:null".
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            items << describe(it.key()) + QStringLiteral("=") + describe(it.value());
        return QStringLiteral("{") + items.join(QLatin1Char(',')) + QStringLiteral("}");
    }
    default:
        return QStringLiteral("other:%1").arg(QLatin1String(value.typeName()));
    }
}

QString errorAt(const char *message, int index)
{
    // Builds the exact error text the parser must report; for example, errorAt("bad number", 5)
    // gives "bad number at byte 5".
    return QStringLiteral("%1 at byte %2").arg(QLatin1String(message)).arg(index);
}

QVariant text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QVariant units(std::initializer_list<ushort> codes)
{
    // Builds a string from raw UTF-16 units, which can hold lone surrogates that no well-formed
    // UTF-8 literal can express, and NUL, which would end a C string.
    QString s;
    for (ushort c : codes)
        s.append(QChar(c));
    return s;
}

// What the reader must give for a number text by its rules: digits with at
// most a leading sign go through toLongLong, then toDouble; anything else
// through toDouble alone.
QVariant referenceNumber(const QByteArray &number)
{
    // digits is the index where the digit check starts: 1 past a leading '+' or '-', else 0.
    const int digits = number.startsWith('+') || number.startsWith('-') ? 1 : 0;
    bool floating = false;
    // Any byte after the sign that is not a digit, such as '.', 'e' or a second sign, makes the
    // text floating; "--1" is floating, while "-12" is not.
    for (int i = digits; i < number.size(); ++i)
        floating = floating || !(number.at(i) >= '0' && number.at(i) <= '9');
    bool ok = false;
    if (!floating) {
        const qlonglong n = number.toLongLong(&ok, 10);
        if (ok)
            return n;
    }
    const double d = number.toDouble(&ok);
    return ok ? QVariant(d) : QVariant();
}

QByteArray escapeLikeReference(const QByteArray &utf8)
{
    QByteArray out = "\"";
    for (const char ch : utf8) {
        const uchar b = uchar(ch);
        switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            if (b < 0x20)
                out += "\\u" + QByteArray::number(b, 16).rightJustified(4, '0');
            else
                out += char(b);
        }
    }
    return out + "\"";
}

// The text of a JSON string's content by the reading rules, run by run:
// each run of plain bytes through QString::fromUtf8 (keeping a U+FEFF that
// starts the run, which fromUtf8 would drop), each escape as its unit.
// Only for well-formed escapes.
QString referenceString(const QByteArray &content)
{
    QString result;
    int pos = 0;
    while (pos < content.size()) {
        if (content.at(pos) == '\\') {
            const char escape = content.at(pos + 1);
            // from and to run in parallel: the offset of the escape letter in from picks its unit
            // in to. For example, 'n' sits at offset 5 and maps to 0x0A.
            static const char from[] = "\"/\\bfnrt";
            static const ushort to[] = {'"', '/', '\\', 0x08, 0x0C, 0x0A, 0x0D, 0x09};
            if (escape == 'u') {
                result.append(QChar(content.mid(pos + 2, 4).toUShort(nullptr, 16)));
                pos += 6;
            } else {
                result.append(QChar(to[std::strchr(from, escape) - from]));
                pos += 2;
            }
            continue;
        }
        // A plain run reaches the next backslash or the end, so UTF-8 decoding never spans an
        // escape; a sequence cut off by an escape is decoded as cut off.
        int end = pos;
        while (end < content.size() && content.at(end) != '\\')
            ++end;
        QByteArray run = content.mid(pos, end - pos);
        // The loop strips each leading U+FEFF in turn, so a run that starts with two of them keeps
        // both as characters.
        while (run.startsWith("\xEF\xBB\xBF")) {
            result.append(QChar(0xFEFF));
            run.remove(0, 3);
        }
        // The rest of the run goes to fromUtf8, and whatever it makes of malformed bytes is what
        // the reader must match.
        result.append(QString::fromUtf8(run));
        pos = end;
    }
    return result;
}

// Pieces of string content: escapes, plain ASCII, well-formed UTF-8, and
// byte sequences that are not well-formed (cut off, overlong, encoded
// surrogates, beyond U+10FFFF, stray continuation bytes, noncharacters).
const char *const kStringPieces[] = {
    "\\n", "\\\"", "\\\\", "\\/", "\\t", "\\u00e9", "\\uD83D", "\\ude00", "\\uFEFF", "\\u0000",
    "a", "Rad", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x9A\xB2", "\xEF\xBB\xBF", "\xEF\xBF\xBD",
    "\xC3", "\xE2\x82", "\xF0\x9F\x9A", "\x80", "\xBF\xBF", "\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80",
    "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFE", "\xFF", "\xEF\xBF\xBE", "\xEF\xB7\x90",
    "\xF0\x9F\xBF\xBF", "\x01", "\x7F",
};
constexpr int kStringPieceCount = int(sizeof kStringPieces / sizeof *kStringPieces);

// A QVariantMap filled entry by entry in text order: what an object with
// these entries must read as.
QVariant mapInTextOrder(const QList<QPair<QString, QVariant>> &entries)
{
    // insert replaces the value of an existing key, so for a repeated key the last entry in text
    // order wins; a null key and the empty key are the same QMap key.
    QVariantMap map;
    for (const auto &entry : entries)
        map.insert(entry.first, entry.second);
    return map;
}

// Writes the entries as a JSON object in the given order, repeats included, using the writer under
// test for both keys and values.
QByteArray objectText(const QList<QPair<QString, QVariant>> &entries)
{
    QByteArray text = "{";
    for (const auto &entry : entries) {
        // Only the opening brace means no entry has been written yet, so a comma goes before every
        // entry but the first.
        if (text.size() > 1)
            text += ',';
        // A null key stands for the empty one, which reads as null.
        text += Json::serialize(entry.first.isNull() ? QStringLiteral("") : entry.first) + ':'
            + Json::serialize(entry.second);
    }
    return text + '}';
}

// Deterministic random trees for roundTrip: the same seed gives the same sequence of trees. Each
// leaf is chosen so the writer's text reads back to the same type and value: integers as
// qlonglong, doubles that are not integral, and strings that are not empty.
class TreeGenerator
{
public:
    explicit TreeGenerator(quint32 seed) : m_random(seed) {}

    QVariant value(int depth)
    {
        // Below depth 4 all eight kinds can come up; from depth 4 on, bounded(6) yields only 0 to
        // 5, the scalars, which ends the recursion. Strings take two of the cases, so they come up
        // twice as often as each other scalar.
        const int kind = int(m_random.bounded(depth > 3 ? 6 : 8));
        switch (kind) {
        case 0: return QVariant();
        case 1: return m_random.bounded(2) == 1;
        case 2: return integer();
        case 3: return fraction();
        case 4:
        case 5: return string();
        case 6: {
            QVariantList list;
            // Each list gets zero to four children; an empty list is allowed because [] reads back
            // as an empty list.
            for (int i = int(m_random.bounded(5)); i > 0; --i)
                list << value(depth + 1);
            return list;
        }
        default: {
            QVariantMap map;
            for (int i = int(m_random.bounded(5)); i > 0; --i)
                map.insert(m_random.bounded(4) == 0 ? QString::number(i) : string().toString(), value(depth + 1));
            return map;
        }
        }
    }

private:
    qlonglong integer()
    {
        // Four equally likely ranges: the three lowest qlonglong values, the three highest, any
        // 64-bit pattern, and -1000 to 1000. The extremes probe the 64-bit edges that the reader
        // must keep as integers.
        switch (m_random.bounded(4)) {
        case 0: return std::numeric_limits<qlonglong>::min() + qlonglong(m_random.bounded(3));
        case 1: return std::numeric_limits<qlonglong>::max() - qlonglong(m_random.bounded(3));
        case 2: return qlonglong(m_random.generate64());
        default: return qlonglong(m_random.bounded(2001)) - 1000;
        }
    }

    // A non-integral double that 15 significant digits hold exactly, so the
    // written text reads back bit for bit.
    double fraction()
    {
        for (;;) {
            double d = 0;
            if (m_random.bounded(2) == 0) {
                // Half the time the value is a decimal: an integer in -1000000..1000000 divided by
                // 10^1 to 10^8 (bounded excludes its upper bound). For example, 123 / 10^2 gives
                // 1.23.
                d = (qlonglong(m_random.bounded(2000001)) - 1000000) / std::pow(10.0, int(m_random.bounded(1, 9)));
            } else {
                // Otherwise it is any finite bit pattern, rounded through its 15-digit text so
                // that it is a value the writer's 15-digit output reproduces.
                const quint64 bits = m_random.generate64();
                std::memcpy(&d, &bits, sizeof d);
                if (!std::isfinite(d))
                    continue;
                d = QByteArray::number(d, 'g', 15).toDouble();
            }
            // Integral values are drawn again, because the writer prints 2.0 as "2", which reads
            // back as a qlonglong. This also rules out zero and negative zero.
            if (std::isfinite(d) && d != std::floor(d))
                return d;
        }
    }

    // Non-empty text of whole characters (an empty string reads back null),
    // with escapes, control bytes, U+FEFF and characters outside the BMP.
    QVariant string()
    {
        // The pool mixes ASCII, characters that need escapes, control bytes, NUL, and code points
        // that take one or two UTF-16 units; each draw appends one whole character.
        static const uint pool[] = {'a', 'Z', '0', ' ', '"', '\\', '/', 0x01, 0x08, 0x09, 0x0A, 0x0C,
                                    0x0D, 0x1F, 0x7F, 0xE9, 0xFC, 0x3B1, 0x20AC, 0xFEFF, 0xFFFD,
                                    0x1F6B2, 0x10FFFF, 0x0};
        QString s;
        // One to eleven characters, never zero.
        for (int i = int(m_random.bounded(1, 12)); i > 0; --i) {
            // Not QString::fromUcs4: it drops a leading U+FEFF.
            const uint code = pool[m_random.bounded(int(sizeof pool / sizeof *pool))];
            // Code points above 0xFFFF are appended as a high and low surrogate pair, so the
            // string never holds a lone half.
            if (QChar::requiresSurrogates(code))
                s.append(QChar(QChar::highSurrogate(code))).append(QChar(QChar::lowSurrogate(code)));
            else
                s += QChar(code);
        }
        return s;
    }

    QRandomGenerator m_random;
};

} // namespace

// Each slot ending in _data feeds rows to the slot of the same name without it; the remaining
// slots run seeded random cases.
class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void parseValues_data();
    void parseValues();
    void parseErrors_data();
    void parseErrors();
    void emptyStringReadsAsNull();
    void numbersMatchQtConversion();
    void deepNesting_data();
    void deepNesting();
    void write_data();
    void write();
    void doublesMatchQtText();
    void stringsMatchUtf8Encoding();
    void roundTrip();
    void escapedStrings_data();
    void escapedStrings();
    void randomEscapedStrings();
    void wideObjects_data();
    void wideObjects();
    void valueAt_data();
    void valueAt();
};

// Each row pairs input bytes with the exact tree they must read as: integers as qlonglong, other
// numbers as double, and strings as their UTF-16 units.
void TestJson::parseValues_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QVariant>("expected");

    const qlonglong maxLong = std::numeric_limits<qlonglong>::max();
    const qlonglong minLong = std::numeric_limits<qlonglong>::min();

    QTest::newRow("null") << QByteArray("null") << QVariant();
    QTest::newRow("true") << QByteArray("true") << QVariant(true);
    QTest::newRow("false") << QByteArray("false") << QVariant(false);
    // Tab, newline, carriage return and space are skipped on both sides of a value; parseErrors
    // shows that a form feed is not.
    QTest::newRow("the four whitespace bytes") << QByteArray("\t\n\r 7 \r\n\t") << QVariant(7LL);

    QTest::newRow("integer") << QByteArray("42") << QVariant(42LL);
    QTest::newRow("negative integer") << QByteArray("-42") << QVariant(-42LL);
    // A leading zero and a plus sign are accepted, and the result is still an integer.
    QTest::newRow("leading zero") << QByteArray("01") << QVariant(1LL);
    QTest::newRow("plus sign") << QByteArray("+5") << QVariant(5LL);
    // -0 has only digits after its sign, so it reads as integer zero and the sign is lost; -0.0
    // further down stays a negative-zero double.
    QTest::newRow("minus zero is integer zero") << QByteArray("-0") << QVariant(0LL);
    QTest::newRow("64-bit maximum") << QByteArray("9223372036854775807") << QVariant(maxLong);
    QTest::newRow("64-bit minimum") << QByteArray("-9223372036854775808") << QVariant(minLong);
    // One past the 64-bit maximum no longer fits a qlonglong and is read as a double.
    QTest::newRow("above 64 bits is double") << QByteArray("9223372036854775808") << QVariant(9223372036854775808.0);
    QTest::newRow("below 64 bits is double") << QByteArray("-9223372036854775809") << QVariant(-9223372036854775809.0);
    QTest::newRow("long digit string") << QByteArray("123456789012345678901234567890") << QVariant(123456789012345678901234567890.0);
    QTest::newRow("leading dot") << QByteArray(".5") << QVariant(0.5);
    QTest::newRow("trailing dot") << QByteArray("5.") << QVariant(5.0);
    QTest::newRow("exponent") << QByteArray("1e5") << QVariant(100000.0);
    QTest::newRow("capital exponent with sign") << QByteArray("-1.5E-3") << QVariant(-0.0015);
    QTest::newRow("integral fraction is double") << QByteArray("2.0") << QVariant(2.0);
    QTest::newRow("negative zero double") << QByteArray("-0.0") << QVariant(-0.0);
    QTest::newRow("coordinate") << QByteArray("52.5200066") << QVariant(52.5200066);
    // The reader must give this exact double, bit for bit, which describe checks.
    QTest::newRow("17 digits") << QByteArray("0.30000000000000004") << QVariant(0.1 + 0.2);
    QTest::newRow("smallest subnormal") << QByteArray("4.9406564584124654e-324") << QVariant(4.9406564584124654e-324);
    QTest::newRow("largest double") << QByteArray("1.7976931348623157e308") << QVariant(1.7976931348623157e308);

    QTest::newRow("plain string") << QByteArray("\"abc\"") << text("abc");
    QTest::newRow("simple escapes") << QByteArray("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"")
                                    << units({'"', '\\', '/', 0x08, 0x0C, 0x0A, 0x0D, 0x09});
    QTest::newRow("u escape") << QByteArray("\"\\u00e9\"") << text("é");
    QTest::newRow("u escape capitals") << QByteArray("\"\\u00C9\"") << text("É");
    QTest::newRow("u escape of zero") << QByteArray("\"\\u0000\"") << units({0});
    QTest::newRow("surrogate pair") << QByteArray("\"\\ud83d\\ude00\"") << units({0xD83D, 0xDE00});
    QTest::newRow("lone surrogate kept") << QByteArray("\"a\\ud800b\"") << units({'a', 0xD800, 'b'});
    // Raw control bytes inside strings are accepted, NUL included in the next row.
    QTest::newRow("raw control bytes") << QByteArray("\"a\x01\x1f\tb\"") << units({'a', 0x01, 0x1F, 0x09, 'b'});
    QTest::newRow("raw NUL byte") << QByteArray("\"a\0b\"", 5) << units({'a', 0, 'b'});
    QTest::newRow("raw UTF-8") << QByteArray("\"Grüße 🚲\"") << text("Grüße 🚲");
    QTest::newRow("UTF-8 around escapes") << QByteArray("\"é\\né\"") << text("é\né");
    // U+FEFF at the very start of string content is kept as a character.
    QTest::newRow("leading U+FEFF kept") << QByteArray("\"\xEF\xBB\xBFx\"") << units({0xFEFF, 'x'});
    QTest::newRow("U+FEFF after an escape kept") << QByteArray("\"\\n\xEF\xBB\xBF\"") << units({0x0A, 0xFEFF});

    QTest::newRow("empty array") << QByteArray("[ ]") << QVariant(QVariantList());
    QTest::newRow("array") << QByteArray("[ 1 , \"a\" , [ ] , { } , null , true ]")
                           << QVariant(QVariantList{1LL, text("a"), QVariantList(), QVariantMap(), QVariant(), true});
    QTest::newRow("empty object") << QByteArray("{\n}") << QVariant(QVariantMap());
    // The expected map is ordered by key, as every QVariantMap is, not by the order of the text.
    QTest::newRow("object in key order") << QByteArray("{ \"b\" : 1 , \"a\" : [2] }")
                                         << QVariant(QVariantMap{{"a", QVariantList{2LL}}, {"b", 1LL}});
    QTest::newRow("duplicate key keeps last") << QByteArray("{\"a\":1,\"a\":2}") << QVariant(QVariantMap{{"a", 2LL}});
    QTest::newRow("null entry is kept") << QByteArray("{\"a\":null}") << QVariant(QVariantMap{{"a", QVariant()}});
    QTest::newRow("escaped key") << QByteArray("{\"\\u00e9\\n\":1}") << QVariant(QVariantMap{{"é\n", 1LL}});
}

void TestJson::parseValues()
{
    QFETCH(QByteArray, input);
    QFETCH(QVariant, expected);
    // The error starts out non-null, so a successful parse has to clear it visibly.
    QString error = QStringLiteral("not set");
    const QVariant value = Json::parse(input, &error);
    QCOMPARE(error, QString());
    // The QCOMPARE above would also pass for an empty non-null string; this line insists on a null
    // one.
    QVERIFY(error.isNull());
    QCOMPARE(describe(value), describe(expected));
    // The overload without an error pointer must give the same tree.
    QCOMPARE(describe(Json::parse(input)), describe(expected));
}

// Each row gives the exact message and byte offset of the first error.
void TestJson::parseErrors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");

    // Empty input fails at byte 0; whitespace-only input fails at its end, byte 2 for two bytes.
    QTest::newRow("empty") << QByteArray() << errorAt("unexpected end", 0);
    QTest::newRow("whitespace only") << QByteArray(" \n") << errorAt("unexpected end", 2);
    QTest::newRow("after [") << QByteArray("[") << errorAt("unexpected end", 1);
    QTest::newRow("after comma") << QByteArray("[1, ") << errorAt("unexpected end", 4);
    QTest::newRow("after colon") << QByteArray("{\"a\": ") << errorAt("unexpected end", 6);

    // A literal must match as a whole word: a prefix such as "nul" or wrong case such as "nULL"
    // fails at the literal's first byte.
    QTest::newRow("nul") << QByteArray("nul") << errorAt("unknown value", 0);
    QTest::newRow("tru") << QByteArray("tru") << errorAt("unknown value", 0);
    QTest::newRow("falsy") << QByteArray("[falsy]") << errorAt("unknown value", 1);
    // Here "false" matches, and the array then finds 'y' at byte 6 where a ',' or ']' must come;
    // "falsy" above fails at its start instead.
    QTest::newRow("false then letter") << QByteArray("[falsey]") << errorAt("expected ',' or ']'", 6);
    QTest::newRow("nULL") << QByteArray("[nULL]") << errorAt("unknown value", 1);
    QTest::newRow("true then letter") << QByteArray("truex") << errorAt("trailing characters", 4);

    // A byte that starts no value, including a byte-order mark, is reported as "expected a number"
    // at that byte.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "1") << errorAt("expected a number", 0);
    QTest::newRow("form feed is no whitespace") << QByteArray("\f1") << errorAt("expected a number", 0);
    QTest::newRow("closing bracket") << QByteArray("]") << errorAt("expected a number", 0);
    QTest::newRow("letter") << QByteArray("[x]") << errorAt("expected a number", 1);
    QTest::newRow("trailing comma in array") << QByteArray("[1,]") << errorAt("expected a number", 3);
    QTest::newRow("leading comma in array") << QByteArray("[,1]") << errorAt("expected a number", 1);

    // Number errors point at the end of the run of number bytes. "1.2.3" is taken whole, five
    // bytes, so the error is at 5; in "[1-2]" the run covers bytes 1 to 3, so the error is at 4.
    QTest::newRow("lone minus") << QByteArray("-") << errorAt("bad number", 1);
    QTest::newRow("lone plus in array") << QByteArray("[+]") << errorAt("bad number", 2);
    QTest::newRow("two decimal points") << QByteArray("1.2.3") << errorAt("bad number", 5);
    QTest::newRow("two minus signs") << QByteArray("--1") << errorAt("bad number", 3);
    QTest::newRow("minus between digits") << QByteArray("[1-2]") << errorAt("bad number", 4);
    QTest::newRow("cut-off exponent") << QByteArray("1e") << errorAt("bad number", 2);
    // Values beyond double range, too large or too small, are number errors rather than infinity
    // or zero.
    QTest::newRow("overflowing double") << QByteArray("1e999") << errorAt("bad number", 5);
    QTest::newRow("underflowing double") << QByteArray("1e-400") << errorAt("bad number", 6);
    // The number run stops at 'x', so "0" is read and the array then fails at byte 2.
    QTest::newRow("hex stops at x") << QByteArray("[0x10]") << errorAt("expected ',' or ']'", 2);

    QTest::newRow("unterminated string") << QByteArray("\"abc") << errorAt("unterminated string", 4);
    QTest::newRow("backslash at end") << QByteArray("\"abc\\") << errorAt("unterminated string", 5);
    // The expected offset, 7, is the escape's start at byte 1 plus its six bytes, past the end of
    // the four-byte input; "cut-off u escape after an escape" gives 3 + 6 = 9 the same way.
    QTest::newRow("cut-off u escape") << QByteArray("\"\\u4") << errorAt("unterminated string", 7);
    // Escape errors point one past the escape letter: 'x' is at byte 2, so the error is at 3.
    QTest::newRow("bad escape") << QByteArray("\"\\x\"") << errorAt("bad escape", 3);
    QTest::newRow("bad escape later") << QByteArray("[\"ab\\a\"]") << errorAt("bad escape", 6);
    QTest::newRow("u escape not hex") << QByteArray("\"\\uzzzz\"") << errorAt("bad \\u escape", 3);
    QTest::newRow("u escape too short") << QByteArray("\"\\u12\"") << errorAt("bad \\u escape", 3);
    QTest::newRow("u escape at end") << QByteArray("\"\\u") << errorAt("bad \\u escape", 3);
    QTest::newRow("bad escape after UTF-8") << QByteArray("\"\xC3\xA9\\n\\q\"") << errorAt("bad escape", 7);
    QTest::newRow("unterminated after an escape") << QByteArray("\"a\\n") << errorAt("unterminated string", 4);
    QTest::newRow("unterminated after UTF-8 and an escape")
        << QByteArray("\"\\t\xE2\x82\xAC") << errorAt("unterminated string", 6);
    QTest::newRow("cut-off u escape after an escape") << QByteArray("\"\\n\\u4") << errorAt("unterminated string", 9);
    // Byte 16 is the '}' right after the key "c", where a ':' must come.
    QTest::newRow("bad key among many") << QByteArray("{\"b\":1,\"a\":2,\"c\"}") << errorAt("expected ':'", 16);

    QTest::newRow("unterminated array") << QByteArray("[1") << errorAt("unterminated array", 2);
    QTest::newRow("missing comma") << QByteArray("[1 2]") << errorAt("expected ',' or ']'", 3);
    QTest::newRow("array closed by brace") << QByteArray("[1}") << errorAt("expected ',' or ']'", 2);

    QTest::newRow("object with no key") << QByteArray("{") << errorAt("expected a key", 1);
    QTest::newRow("trailing comma in object") << QByteArray("{\"a\":1,}") << errorAt("expected a key", 7);
    QTest::newRow("bare key") << QByteArray("{a:1}") << errorAt("expected a key", 1);
    QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << errorAt("expected ':'", 5);
    QTest::newRow("end after key") << QByteArray("{\"a\"") << errorAt("expected ':'", 4);
    QTest::newRow("bad key string") << QByteArray("{\"\\q\":1}") << errorAt("bad escape", 4);
    QTest::newRow("unterminated object") << QByteArray("{\"a\":1") << errorAt("unterminated object", 6);
    QTest::newRow("missing comma in object") << QByteArray("{\"a\":1 \"b\":2}") << errorAt("expected ',' or '}'", 7);

    QTest::newRow("trailing characters") << QByteArray("{} x") << errorAt("trailing characters", 3);
    QTest::newRow("two values") << QByteArray("1 2") << errorAt("trailing characters", 2);
    // Only the first error is reported: the '2' at byte 3, not the trailing comma after it.
    QTest::newRow("first error wins") << QByteArray("[1 2, ]") << errorAt("expected ',' or ']'", 3);
}

void TestJson::parseErrors()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QString actual;
    const QVariant value = Json::parse(input, &actual);
    QCOMPARE(actual, error);
    // A failed parse returns an invalid QVariant, with or without an error pointer.
    QVERIFY(!value.isValid());
    QVERIFY(!Json::parse(input).isValid());
}

void TestJson::emptyStringReadsAsNull()
{
    QString error;
    const QVariant value = Json::parse("[\"\"]", &error);
    QCOMPARE(error, QString());
    const QVariant element = value.toList().value(0);
    // The element keeps its QString type but holds a null string, not an empty one.
    QCOMPARE(element.userType(), int(QMetaType::QString));
    QVERIFY(element.toString().isNull());
    // ... and so is written back as null, while an empty non-null text is not.
    QCOMPARE(Json::serialize(value), QByteArray("[null]"));
    QCOMPARE(Json::serialize(QString(QLatin1String(""))), QByteArray("\"\""));
}

// The fast number paths must give exactly what Qt's conversions give, for
// every shape the scanner can take in.
void TestJson::numbersMatchQtConversion()
{
    QRandomGenerator random(1102);
    QVector<QByteArray> numbers;
    // The alphabet is digits, both signs, the dot and both exponent letters; sizeof minus one
    // leaves out the terminating NUL, so draws come from 15 bytes.
    static const char alphabet[] = "0123456789+-.eE";
    // 20000 texts of 1 to 9 arbitrary number bytes, most of them malformed.
    for (int i = 0; i < 20000; ++i) {
        QByteArray s;
        for (int n = int(random.bounded(1, 10)); n > 0; --n)
            s += alphabet[random.bounded(int(sizeof alphabet - 1))];
        numbers << s;
    }
    // 40000 well-shaped numbers: an optional sign, 1 to 19 digits, an optional fraction of 0 to 19
    // digits (so "5." occurs), and an optional exponent from -340 to 339, which reaches overflow,
    // underflow and the subnormal range.
    for (int i = 0; i < 40000; ++i) {
        QByteArray s;
        if (random.bounded(3) == 0)
            s += random.bounded(2) ? "-" : "+";
        for (int n = int(random.bounded(1, 20)); n > 0; --n)
            s += char('0' + random.bounded(10));
        if (random.bounded(2)) {
            s += '.';
            for (int n = int(random.bounded(0, 20)); n > 0; --n)
                s += char('0' + random.bounded(10));
        }
        if (random.bounded(2)) {
            s += random.bounded(2) ? "e" : "E";
            const int exponent = int(random.bounded(-340, 340));
            s += QByteArray::number(exponent);
        }
        numbers << s;
    }
    // Every text consists only of number bytes, so the test expects it to be read as one number
    // token, with any failure reported as "bad number" at the text's end.
    for (const QByteArray &number : qAsConst(numbers)) {
        QString error;
        const QVariant value = Json::parse(number, &error);
        const QVariant expected = referenceNumber(number);
        if (expected.isValid())
            QVERIFY2(error.isNull(), number.constData());
        else
            QCOMPARE(error, errorAt("bad number", number.size()));
        // describe compares type and bits, so an integer where a double is expected, or a double
        // one ulp off, fails.
        QVERIFY2(describe(value) == describe(expected),
                 qPrintable(QString::fromLatin1(number) + QStringLiteral(": ") + describe(value)
                            + QStringLiteral(" != ") + describe(expected)));
    }
}

void TestJson::deepNesting_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");

    // Offsets are where the first container beyond kMaxDepth opens. With '[' alone that is byte
    // limit; each "{\"a\":" adds one level per five bytes, giving byte limit * 5.
    const int limit = Json::kMaxDepth;
    QTest::newRow("100000 [") << QByteArray(100000, '[') << errorAt("nesting too deep", limit);
    QTest::newRow("100000 {") << QByteArray("{\"a\":").repeated(100000) << errorAt("nesting too deep", limit * 5);
    // Each six-byte "[{\"a\":" opens two levels. With a limit of 4, for example, the fifth
    // container is the '[' at byte 12, which is 4 * 6 / 2.
    QTest::newRow("mixed") << QByteArray("[{\"a\":").repeated(100000) << errorAt("nesting too deep", limit * 6 / 2);
    // The error comes as the container opens, before its matching closers are seen.
    QTest::newRow("one over the limit, closed")
        << QByteArray(limit + 1, '[') + QByteArray(limit + 1, ']') << errorAt("nesting too deep", limit);
    // Exactly kMaxDepth nested arrays are accepted, so the limit is inclusive.
    QTest::newRow("at the limit") << QByteArray(limit, '[') + QByteArray(limit, ']') << QString();
    // Depth counts nesting, not the number of containers: 100000 sibling [{}] pairs never go
    // deeper than three levels.
    QTest::newRow("many siblings") << "[" + QByteArray("[{}],").repeated(100000) + "1]" << QString();
}

void TestJson::deepNesting()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QString actual;
    const QVariant value = Json::parse(input, &actual);
    QCOMPARE(actual, error);
    // A value comes back exactly when no error is expected.
    QCOMPARE(value.isValid(), error.isNull());
}

// Each row gives the exact bytes the writer must produce: compact, with no spaces, and map keys in
// key order.
void TestJson::write_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("invalid") << QVariant() << QByteArray("null");
    // Null strings, byte arrays and date-times write as null, while an empty non-null string
    // writes as "".
    QTest::newRow("null string") << QVariant(QString()) << QByteArray("null");
    QTest::newRow("empty string") << QVariant(QString(QLatin1String(""))) << QByteArray("\"\"");
    QTest::newRow("null byte array") << QVariant(QByteArray()) << QByteArray("null");
    QTest::newRow("null date-time") << QVariant(QDateTime()) << QByteArray("null");
    QTest::newRow("true") << QVariant(true) << QByteArray("true");
    QTest::newRow("false") << QVariant(false) << QByteArray("false");
    // Every integer type writes as plain decimal, int and uint as well as the 64-bit ones.
    QTest::newRow("int") << QVariant(-17) << QByteArray("-17");
    QTest::newRow("uint") << QVariant(4000000000u) << QByteArray("4000000000");
    QTest::newRow("64-bit minimum") << QVariant(std::numeric_limits<qlonglong>::min()) << QByteArray("-9223372036854775808");
    QTest::newRow("ulonglong") << QVariant(Q_UINT64_C(12345)) << QByteArray("12345");
    // Doubles are written with 15 significant digits in 'g' form, so 0.30000000000000004 becomes
    // 0.3, 2.0 becomes 2, and negative zero loses its sign.
    QTest::newRow("0.1 + 0.2") << QVariant(0.1 + 0.2) << QByteArray("0.3");
    QTest::newRow("2.0") << QVariant(2.0) << QByteArray("2");
    QTest::newRow("negative zero") << QVariant(-0.0) << QByteArray("0");
    QTest::newRow("15 digits") << QVariant(1234567890123456.0) << QByteArray("1.23456789012346e+15");
    QTest::newRow("large") << QVariant(1e20) << QByteArray("1e+20");
    QTest::newRow("small") << QVariant(-1e-5) << QByteArray("-1e-05");
    QTest::newRow("coordinate") << QVariant(52.520006600000001) << QByteArray("52.5200066");
    // -123456789012.3125 is exact in binary, and its 16th significant digit is an exact 5, so 15
    // digits round away from zero to ...313. The next row does the same in exponent form, with
    // 7.311680553643325e15 becoming 7.31168055364333e+15.
    QTest::newRow("exact half rounds away from zero") << QVariant(-123456789012.3125) << QByteArray("-123456789012.313");
    QTest::newRow("exact half in exponent form") << QVariant(7311680553643325.0) << QByteArray("7.31168055364333e+15");
    // Non-finite doubles have no JSON form and write as null, inside containers too.
    QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN()) << QByteArray("null");
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << QByteArray("null");
    QTest::newRow("minus infinity in a map")
        << QVariant(QVariantMap{{"a", -std::numeric_limits<double>::infinity()}, {"b", 1}}) << QByteArray("{\"a\":null,\"b\":1}");

    QTest::newRow("empty list") << QVariant(QVariantList()) << QByteArray("[]");
    QTest::newRow("empty map") << QVariant(QVariantMap()) << QByteArray("{}");
    QTest::newRow("keys in order") << QVariant(QVariantMap{{"b", 1}, {"a", 2}}) << QByteArray("{\"a\":2,\"b\":1}");
    QTest::newRow("nested") << QVariant(QVariantList{QVariant(), QVariantList{1}, QVariantMap{{"x", QVariantList()}}})
                            << QByteArray("[null,[1],{\"x\":[]}]");
    // Other types are written as JSON strings of their text: a string list as its one item, a hash
    // as empty text, a date-time in ISO form with milliseconds, and a float as its decimal.
    QTest::newRow("string list as string") << QVariant(QStringList{"x"}) << QByteArray("\"x\"");
    QTest::newRow("hash as string") << QVariant(QVariantHash{{"a", 1}}) << QByteArray("\"\"");
    QTest::newRow("byte array as string") << QVariant(QByteArray("a\"b")) << QByteArray("\"a\\\"b\"");
    QTest::newRow("date-time as string") << QVariant(QDateTime(QDate(2012, 5, 6), QTime(7, 8, 9), Qt::UTC))
                                         << QByteArray("\"2012-05-06T07:08:09.000Z\"");
    QTest::newRow("float as string") << QVariant(1.5f) << QByteArray("\"1.5\"");

    QTest::newRow("escapes") << text("\"\\\b\f\n\r\t") << QByteArray("\"\\\"\\\\\\b\\f\\n\\r\\t\"");
    QTest::newRow("other control bytes") << units({0x00, 0x01, 0x1F}) << QByteArray("\"\\u0000\\u0001\\u001f\"");
    // '/', DEL and non-ASCII characters are not escaped; non-ASCII goes out as raw UTF-8.
    QTest::newRow("passed through") << units({'/', 0xE9, 0x7F}) << QByteArray("\"/\xC3\xA9\x7F\"");
    QTest::newRow("outside the BMP") << text("🚲") << QByteArray("\"\xF0\x9F\x9A\xB2\"");
    QTest::newRow("lone surrogates as toUtf8") << units({0xD800, 'a', 0xDC00}) << QByteArray("\"?a?\"");
}

void TestJson::write()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(Json::serialize(value), expected);
}

// Doubles are written with Qt's 15-digit text: bit patterns from all ranges,
// decimal values, and binary fractions, whose exact halves test the rounding.
void TestJson::doublesMatchQtText()
{
    QRandomGenerator random(15);
    for (int i = 0; i < 60000; ++i) {
        double d = 0;
        // Three sources take turns: any bit pattern; a decimal of up to eight digits times 10^-25
        // to 10^24; and a signed 64-bit pattern shifted right 10 to 39 bits and divided by 2^0 to
        // 2^19, which is an exact binary fraction.
        if (i % 3 == 0) {
            const quint64 bits = random.generate64();
            std::memcpy(&d, &bits, sizeof d);
        } else if (i % 3 == 1) {
            d = (qlonglong(random.bounded(20000001)) - 10000000) * std::pow(10.0, int(random.bounded(-25, 25)));
        } else {
            d = double(qlonglong(random.generate64() >> random.bounded(10, 40))) / double(1LL << random.bounded(0, 20));
        }
        // Non-finite values write as null, as write_data shows, so they are skipped, as are zeros,
        // whose sign write_data covers.
        if (!std::isfinite(d) || d == 0)
            continue;
        QCOMPARE(Json::serialize(d), QByteArray::number(d, 'g', 15));
    }
}

// The writer encodes UTF-16 itself; its bytes must be those of toUtf8(),
// escaped, for any sequence of units, lone surrogates included.
void TestJson::stringsMatchUtf8Encoding()
{
    QRandomGenerator random(8);
    // The edge units are the ends of the control range, the characters that need escapes, the
    // boundaries between one-, two- and three-byte UTF-8, both ends of the high and low surrogate
    // ranges, and U+FEFF and U+FFFF.
    static const ushort edges[] = {0x00, 0x1F, 0x20, '"', '\\', 0x7F, 0x80, 0x7FF, 0x800,
                                   0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFEFF, 0xFFFF};
    for (int i = 0; i < 5000; ++i) {
        QString s;
        for (int n = int(random.bounded(0, 16)); n > 0; --n) {
            // Half the units come from the edges and half uniformly from all 65536, so lone and
            // reversed surrogates occur often.
            const ushort unit = random.bounded(2) ? edges[random.bounded(int(sizeof edges / sizeof *edges))]
                                                  : ushort(random.bounded(0x10000));
            s.append(QChar(unit));
        }
        // When no unit is appended, s is still a default null QString, which writes as null;
        // passing an explicit empty string keeps the comparison about the "" text.
        QCOMPARE(Json::serialize(s.isEmpty() ? QString(QLatin1String("")) : s), escapeLikeReference(s.toUtf8()));
    }
}

void TestJson::roundTrip()
{
    TreeGenerator generator(2012);
    for (int i = 0; i < 2000; ++i) {
        // Both directions are checked: the read tree must match the generated one exactly, and
        // writing it again must give the same bytes.
        const QVariant tree = generator.value(0);
        const QByteArray written = Json::serialize(tree);
        QString error;
        const QVariant read = Json::parse(written, &error);
        QVERIFY2(error.isNull(), written.constData());
        QCOMPARE(describe(read), describe(tree));
        QCOMPARE(Json::serialize(read), written);
    }
}

void TestJson::escapedStrings_data()
{
    // Each row is raw string content; escapedStrings wraps it in quotes inside an array and
    // expects referenceString's text.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("escapes only") << QByteArray("\\n\\t\\\"\\\\\\/\\b\\f\\r");
    QTest::newRow("UTF-8 between escapes") << QByteArray("Gr\xC3\xBC\xC3\x9F" "e\\nK\xC3\xB6ln\\t\xF0\x9F\x9A\xB2");
    QTest::newRow("U+FEFF after ASCII, after an escape")
        << QByteArray("\\nab\xEF\xBB\xBF" "c\\n\xEF\xBB\xBF\xEF\xBB\xBF" "d");
    // A cut-off sequence before an escape is decoded on its own, never joined with the bytes after
    // the escape.
    QTest::newRow("cut-off sequence before an escape") << QByteArray("a\xE2\x82\\nb\xC3\\t");
    QTest::newRow("stray continuation bytes") << QByteArray("\\n\x80\xBF" "a\xBF");
    QTest::newRow("overlong forms") << QByteArray("\\n\xC0\x80\xE0\x80\xAF\xC1\xBF");
    QTest::newRow("encoded surrogates") << QByteArray("\\n\xED\xA0\xBD\xED\xB8\x80");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\\n\xF4\x90\x80\x80\xF8\x88\x80\x80\x80");
    QTest::newRow("noncharacters") << QByteArray("\\n\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90\xF0\x9F\xBF\xBF");
    QTest::newRow("valid after invalid in one run") << QByteArray("\\n\xFF\xC3\xA9\xE2\x82\xAC");
    QTest::newRow("u escapes, pairs and lone halves") << QByteArray("\\u00e9\\ud83d\\ude00\\udc00x\\uD800");
    // 240000 bytes of content, most of them in escapes.
    QTest::newRow("long, mostly escapes") << QByteArray("ab\\n\\u00e9\\\"").repeated(20000);
}

void TestJson::escapedStrings()
{
    QFETCH(QByteArray, content);
    QString error;
    const QVariant value = Json::parse("[\"" + content + "\"]", &error);
    QCOMPARE(error, QString());
    // If the parse failed, value(0) gives an invalid variant, so the describe comparison fails as
    // well.
    QCOMPARE(describe(value.toList().value(0)), describe(referenceString(content)));
}

void TestJson::randomEscapedStrings()
{
    QRandomGenerator random(1016);
    for (int i = 0; i < 5000; ++i) {
        QByteArray content;
        // Each string has 1 to 15 pieces.
        for (int n = int(random.bounded(1, 16)); n > 0; --n)
            content += kStringPieces[random.bounded(kStringPieceCount)];
        QString error;
        // The same content serves as both key and value, so key decoding and value decoding are
        // checked against one reference.
        const QVariant value = Json::parse("{\"" + content + "\":\"" + content + "\"}", &error);
        // Failure messages print the content as hex, because it holds arbitrary bytes.
        QVERIFY2(error.isNull(), content.toHex().constData());
        const QVariantMap map = value.toMap();
        QCOMPARE(map.size(), 1);
        const QString expected = referenceString(content);
        QVERIFY2(describe(map.firstKey()) == describe(expected), content.toHex().constData());
        QVERIFY2(describe(map.first()) == describe(expected), content.toHex().constData());
    }
}

void TestJson::wideObjects_data()
{
    using Entries = QList<QPair<QString, QVariant>>;
    QTest::addColumn<Entries>("entries");

    Entries ascending, descending, shuffled, repeated;
    for (int i = 0; i < 20000; ++i)
        ascending << qMakePair(QStringLiteral("k%1").arg(i, 5, 10, QLatin1Char('0')), QVariant(qlonglong(i)));
    for (int i = ascending.size() - 1; i >= 0; --i)
        descending << ascending.at(i);
    shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), QRandomGenerator(16));
    QRandomGenerator random(1102);
    // 20000 entries over at most 3000 distinct keys, so many keys repeat, and the last value of
    // each must be kept.
    for (int i = 0; i < 20000; ++i)
        repeated << qMakePair(QStringLiteral("k%1").arg(random.bounded(3000)), QVariant(qlonglong(i)));

    QTest::newRow("keys in order") << ascending;
    QTest::newRow("keys in reverse order") << descending;
    QTest::newRow("keys shuffled") << shuffled;
    QTest::newRow("keys repeated, the last wins") << repeated;
    Entries aroundSixteen;
    // Twenty one-letter keys from 't' down to 'a'; the line after adds repeats of t, e, a and e.
    for (int i = 0; i < 20; ++i)
        aroundSixteen << qMakePair(QString(QChar('t' - i)), QVariant(qlonglong(i)));
    aroundSixteen << qMakePair(QStringLiteral("t"), QVariant(100LL)) << qMakePair(QStringLiteral("e"), QVariant(101LL))
                  << qMakePair(QStringLiteral("a"), QVariant(102LL)) << qMakePair(QStringLiteral("e"), QVariant(103LL));
    // mid(0, n) keeps the first n keys and mid(20) the four repeats. At 15 the keys run from t to
    // f, so "e" and "a" arrive as new keys; at 16 "e" is already present; at 17 the keys reach d.
    // In each case "t" ends as 100 and "e" as 103.
    for (int n : {15, 16, 17})
        QTest::addRow("%d entries, then repeats", n) << aroundSixteen.mid(0, n) + aroundSixteen.mid(20);
    // Each of the three keys repeats after the others, so the final values are a=6, b=7 and c=4.
    QTest::newRow("repeat of the first and the last key")
        << Entries{{"b", 1LL}, {"c", 2LL}, {"a", 3LL}, {"c", 4LL}, {"b", 5LL}, {"a", 6LL}, {"b", 7LL}};
    // UTF-16 order: a surrogate pair sorts before U+FF21, a capital before a
    // small letter, the empty key (read as a null text) first.
    QTest::newRow("keys by UTF-16 units")
        << Entries{{QString::fromUtf8("\xEF\xBC\xA1"), 1LL}, {QString::fromUtf8("\xF0\x9F\x9A\xB2"), 2LL},
                   {"a", 3LL}, {"B", 4LL}, {QString(), 5LL}, {QString(), 6LL}, {QString::fromUtf8("\xC3\xA9"), 7LL}};
    QTest::newRow("objects inside objects")
        << Entries{{"b", QVariantMap{{"y", 1LL}, {"x", QVariantMap{{"q", 2LL}, {"p", 3LL}}}}},
                   {"a", QVariantList{QVariantMap{{"k", 4LL}, {"j", 5LL}}, QVariantMap()}},
                   {"b", QVariantMap{{"z", 6LL}}}};
}

void TestJson::wideObjects()
{
    using Entries = QList<QPair<QString, QVariant>>;
    QFETCH(Entries, entries);
    QString error;
    // The entries go through the writer into text first, so their keys and values must also
    // survive serialize.
    const QVariant value = Json::parse(objectText(entries), &error);
    QCOMPARE(error, QString());
    QCOMPARE(describe(value), describe(mapInTextOrder(entries)));
    // The same object inside another one, after and before other entries.
    const QVariant nested = Json::parse("{\"z\":1,\"m\":" + objectText(entries) + ",\"a\":{\"c\":2,\"b\":3}}");
    QCOMPARE(describe(nested.toMap().value("m")), describe(mapInTextOrder(entries)));
    // The expected outer map orders its keys a, m, z.
    QCOMPARE(describe(nested), describe(QVariantMap{{"z", 1LL}, {"m", mapInTextOrder(entries)},
                                                    {"a", QVariantMap{{"b", 3LL}, {"c", 2LL}}}}));
}

void TestJson::valueAt_data()
{
    QTest::addColumn<QVariant>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariant>("expected");

    // Ints stay int here: valueAt must return the stored variant with its own type, which valueAt
    // checks through userType.
    const QVariantList list{10, 20, QVariantMap{{"x", 1}}};
    const QVariant root = QVariantMap{{"user", QVariantMap{{"api_token", "t"}, {"list", list}, {"0", "zero"}}},
                                      {"s", "text"}};

    // A path with no segments, whether empty or only slashes, returns the root itself; empty
    // segments anywhere are skipped.
    QTest::newRow("empty path") << root << QString() << root;
    QTest::newRow("slashes only") << root << QStringLiteral("///") << root;
    QTest::newRow("key path") << root << QStringLiteral("user/api_token") << QVariant("t");
    QTest::newRow("extra slashes") << root << QStringLiteral("//user//api_token/") << QVariant("t");
    QTest::newRow("index") << root << QStringLiteral("user/list/1") << QVariant(20);
    QTest::newRow("index then key") << root << QStringLiteral("user/list/2/x") << QVariant(1);
    // A segment indexes a list only as a number from 0 to size - 1; a number outside that range,
    // or a non-number, gives an invalid result.
    QTest::newRow("negative index") << root << QStringLiteral("user/list/-1") << QVariant();
    QTest::newRow("index at size") << root << QStringLiteral("user/list/3") << QVariant();
    QTest::newRow("key on a list") << root << QStringLiteral("user/list/x") << QVariant();
    // On a map, a numeric segment is an ordinary key.
    QTest::newRow("numeric key on a map") << root << QStringLiteral("user/0") << QVariant("zero");
    QTest::newRow("missing key") << root << QStringLiteral("user/nope") << QVariant();
    QTest::newRow("case-sensitive") << root << QStringLiteral("User/api_token") << QVariant();
    QTest::newRow("into a string") << root << QStringLiteral("s/0") << QVariant();
    QTest::newRow("past a leaf") << root << QStringLiteral("user/api_token/x") << QVariant();
    // Only QVariantMap and QVariantList are descended into, so a QVariantHash gives an invalid
    // result.
    QTest::newRow("hash is a dead end") << QVariant(QVariantHash{{"a", 1}}) << QStringLiteral("a") << QVariant();
    QTest::newRow("list root") << QVariant(list) << QStringLiteral("0") << QVariant(10);
}

void TestJson::valueAt()
{
    QFETCH(QVariant, root);
    QFETCH(QString, path);
    QFETCH(QVariant, expected);
    const QVariant actual = Json::valueAt(root, path);
    // The type is compared first because QVariant's operator== would count int 20 and qlonglong 20
    // as equal.
    QCOMPARE(actual.userType(), expected.userType());
    QCOMPARE(actual, expected);
}

VANTEL_TEST_CORE_MAIN(TestJson)

#include "tst_json.moc"
