// Mirrors Qt 5.15's INI text, its writer and its reader alike.
#include "settingsformat.h"

#include <QDataStream>
#include <QFileDevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <cstring>

namespace {
const char kHexDigits[] = "0123456789ABCDEF";
const char kByteOrderMark[] = "\xef\xbb\xbf";

bool isSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// The characters that end a run of plain text on a line.
bool isSpecial(char ch)
{
    return ch == '\n' || ch == '\r' || ch == '"' || ch == ';' || ch == '=' || ch == '\\';
}

bool isHexDigit(uint ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

bool isPlainKeyChar(uint ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
        || ch == '-' || ch == '.';
}

// ---- values as text ------------------------------------------------------

QString withLatin1(const char *prefix, const QByteArray &bytes)
{
    return QLatin1String(prefix) + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
}

QString variantToText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return withLatin1("@ByteArray(", value.toByteArray());
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence: {
        QString text = value.toString();
        if (text.contains(QChar::Null))
            return QLatin1String("@String(") + text + QLatin1Char(')');
        // A text that begins like one of the forms below is told apart by a second '@'.
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        // Anything else as Qt's data stream of the variant; date-times in the
        // newer stream version, which keeps their zone.
        const bool dateTime = value.userType() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return withLatin1(dateTime ? "@DateTime(" : "@Variant(", bytes);
    }
    }
}

// The items between the parentheses of "@Rect(1 2 3 4)" and its kin;
// `open` is the index of the '('.
QStringList splitArgs(const QString &text, int open)
{
    QStringList items;
    QString item;
    for (int i = open + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(')')) {
            items.append(item);
        } else if (c == QLatin1Char(' ')) {
            items.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return items;
}

QVariant textToVariant(const QString &text)
{
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return text.midRef(11, text.size() - 12).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return text.mid(8, text.size() - 9);
        if (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime("))) {
            const bool dateTime = text.at(1) == QLatin1Char('D');
            QByteArray bytes = text.midRef(dateTime ? 10 : 9).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant value;
            stream >> value;
            return value;
        }
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList args = splitArgs(text, 5);
            if (args.size() == 4)
                return QRect(args.at(0).toInt(), args.at(1).toInt(), args.at(2).toInt(), args.at(3).toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList args = splitArgs(text, 5);
            if (args.size() == 2)
                return QSize(args.at(0).toInt(), args.at(1).toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList args = splitArgs(text, 6);
            if (args.size() == 2)
                return QPoint(args.at(0).toInt(), args.at(1).toInt());
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

QVariant textListToVariant(const QStringList &texts)
{
    QStringList plain = texts;
    for (int i = 0; i < texts.size(); ++i) {
        const QString &text = texts.at(i);
        if (!text.startsWith(QLatin1Char('@')))
            continue;
        if (text.size() >= 2 && text.at(1) == QLatin1Char('@')) {
            plain[i].remove(0, 1);
            continue;
        }
        // One item in one of the "@" forms makes every item a variant.
        QVariantList values;
        values.reserve(texts.size());
        for (const QString &each : texts)
            values.append(textToVariant(each));
        return values;
    }
    return plain;
}

// ---- escaping ------------------------------------------------------------

void appendEscapedKey(const QString &key, QByteArray &out)
{
    for (const QChar c : key) {
        uint ch = c.unicode();
        if (ch == '/') {
            out += '\\';
        } else if (isPlainKeyChar(ch)) {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHexDigits[ch / 16];
            out += kHexDigits[ch % 16];
        } else {
            out += "%U";
            char code[4];
            for (int i = 3; i >= 0; --i, ch >>= 4)
                code[i] = kHexDigits[ch % 16];
            out.append(code, 4);
        }
    }
}

// Bytes [from, to) of a key or section name.
QString unescapedKey(const QByteArray &text, int from, int to)
{
    QString key;
    int i = from;
    while (i < to) {
        const uchar ch = uchar(text.at(i));
        if (ch == '\\') {
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != '%' || i == to - 1) {
            key += QLatin1Char(char(ch));
            ++i;
            continue;
        }
        int first = i + 1;
        int digits = 2;
        if (text.at(first) == 'U') {
            ++first;
            digits = 4;
        }
        // Read as a signed number and kept to 16 bits, as Qt reads it: "%-1"
        // and "%U-001" are U+FFFF; blanks before and after the digits, a
        // sign and a "0x" are taken too.
        bool ok = false;
        const ushort code = first + digits > to ? 0 : ushort(text.mid(first, digits).toInt(&ok, 16));
        if (!ok) {
            key += QLatin1Char('%');
            ++i;
            continue;
        }
        key += QChar(code);
        i = first + digits;
    }
    return key;
}

void appendEscapedText(const QString &text, QByteArray &out)
{
    const int start = out.size();
    bool needsQuotes = false;
    // After a numeric escape a hex digit would run into it.
    bool escapeNextIfDigit = false;
    for (const QChar c : text) {
        const uint ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigit(ch)) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            // The file is ASCII: every other character is a numeric escape.
            if (ch <= 0x1F || ch >= 0x7F) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                out += char(ch);
            }
        }
    }
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void appendEscapedList(const QStringList &texts, QByteArray &out)
{
    // An empty list and a list of one empty text must differ.
    if (texts.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    for (int i = 0; i < texts.size(); ++i) {
        if (i != 0)
            out += ", ";
        appendEscapedText(texts.at(i), out);
    }
}

void chopTrailingSpaces(QString &text, int limit)
{
    int n = text.size() - 1;
    while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        text.truncate(n--);
}

// The value in bytes [from, to): one text, or a list when a comma stands
// outside quotes. Blanks around an unquoted item go; escapes and quoted
// text keep theirs. Plain bytes are Latin-1, or UTF-8 in a file that
// begins with a byte order mark.
QVariant unescapedValue(const QByteArray &text, int from, int to, bool utf8)
{
    static const char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                       {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                       {'?', '?'}, {'\'', '\''}, {'\\', '\\'}};
    enum State { SkipSpaces, Normal, HexEscape, OctEscape, End };

    QString current;
    QStringList items;
    bool isList = false;
    bool inQuotes = false;
    bool currentIsQuoted = false;
    quint32 escapeValue = 0;
    int chopLimit = 0;
    int i = from;
    State state = SkipSpaces;

    while (state != End) {
        switch (state) {
        case SkipSpaces:
            while (i < to && (text.at(i) == ' ' || text.at(i) == '\t'))
                ++i;
            state = Normal;
            break;

        case Normal: {
            chopLimit = current.size();
            State next = End;
            bool chopAtEnd = true;
            while (i < to && next == End) {
                const char ch = text.at(i);
                if (ch == '\\') {
                    ++i;
                    if (i >= to) {
                        chopAtEnd = false;
                        break;
                    }
                    const char escaped = text.at(i++);
                    bool known = false;
                    for (const auto &code : kEscapes) {
                        if (escaped == code[0]) {
                            current += QLatin1Char(code[1]);
                            known = true;
                            break;
                        }
                    }
                    if (known) {
                        chopLimit = current.size();
                        continue;
                    }
                    if (escaped == 'x') {
                        escapeValue = 0;
                        if (i >= to) {
                            chopAtEnd = false;
                            break;
                        }
                        if (isHexDigit(uchar(text.at(i)))) {
                            next = HexEscape;
                            break;
                        }
                    } else if (escaped >= '0' && escaped <= '7') {
                        escapeValue = quint32(escaped - '0');
                        next = OctEscape;
                        break;
                    } else if (escaped == '\n' || escaped == '\r') {
                        // A line continued on the next one.
                        if (i < to) {
                            const char after = text.at(i);
                            if ((after == '\n' || after == '\r') && after != escaped)
                                ++i;
                        }
                    }
                    // Any other escaped character is dropped.
                    chopLimit = current.size();
                } else if (ch == '"') {
                    ++i;
                    currentIsQuoted = true;
                    inQuotes = !inQuotes;
                    if (!inQuotes)
                        next = SkipSpaces;
                } else if (ch == ',' && !inQuotes) {
                    if (!currentIsQuoted)
                        chopTrailingSpaces(current, chopLimit);
                    if (!isList) {
                        isList = true;
                        items.clear();
                    }
                    items.append(current);
                    current.clear();
                    currentIsQuoted = false;
                    ++i;
                    next = SkipSpaces;
                } else {
                    int j = i + 1;
                    while (j < to) {
                        const char c = text.at(j);
                        if (c == '\\' || c == '"' || c == ',')
                            break;
                        ++j;
                    }
                    current += utf8 ? QString::fromUtf8(text.constData() + i, j - i)
                                    : QString::fromLatin1(text.constData() + i, j - i);
                    i = j;
                }
            }
            if (next == End && chopAtEnd && !currentIsQuoted)
                chopTrailingSpaces(current, chopLimit);
            state = next;
            break;
        }

        case HexEscape:
        case OctEscape: {
            const int base = state == HexEscape ? 16 : 8;
            for (;;) {
                if (i >= to) {
                    current += QChar(ushort(escapeValue & 0xFFFF));
                    state = End;
                    break;
                }
                char ch = text.at(i);
                if (base == 16 && ch >= 'a')
                    ch = char(ch - ('a' - 'A'));
                const char *digit = base == 16 ? (isHexDigit(uchar(ch)) ? std::strchr(kHexDigits, ch) : nullptr)
                                               : (ch >= '0' && ch <= '7' ? kHexDigits + (ch - '0') : nullptr);
                if (!digit) {
                    current += QChar(ushort(escapeValue & 0xFFFF));
                    state = Normal;
                    break;
                }
                escapeValue = escapeValue * quint32(base) + quint32(digit - kHexDigits);
                ++i;
            }
            break;
        }

        case End:
            break;
        }
    }

    if (isList) {
        items.append(current);
        return textListToVariant(items);
    }
    return textToVariant(current);
}

// ---- lines and sections --------------------------------------------------

struct Line
{
    int start = 0;
    int length = 0;
    int equals = -1; // the first '=' outside quotes, or -1
};

// The next line from `pos` on, comments and blank lines passed over. A
// quoted part may span line breaks, and a backslash joins two lines.
bool nextLine(const QByteArray &data, int &pos, Line &line)
{
    const int size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    line.start = pos;
    while (line.start < size && isSpace(data.at(line.start)))
        ++line.start;

    int i = line.start;
    while (i < size) {
        char ch = data.at(i);
        while (!isSpecial(ch)) {
            if (++i == size)
                goto done;
            ch = data.at(i);
        }
        ++i;
        if (ch == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == line.start + 1) {
                ++line.start;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char after = data.at(i);
                    if ((escaped == '\n' && after == '\r') || (escaped == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == line.start + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                line.start = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    pos = i;
    line.length = i - line.start;
    return line.length > 0;
}

// The name of a section as the keys carry it: empty for [General], else
// the name and a slash.
QString sectionPrefix(const QByteArray &data, const Line &line)
{
    const int close = data.indexOf(']', line.start);
    QByteArray name = close == -1 || close >= line.start + line.length
        ? data.mid(line.start + 1, line.length - 1)
        : data.mid(line.start + 1, close - line.start - 1);
    name = name.trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    // "[%General]" stands for a section really named "General".
    const QString prefix = name.compare("%general", Qt::CaseInsensitive) == 0
        ? QString::fromLatin1(name.constData() + 1, name.size() - 1)
        : unescapedKey(name, 0, name.size());
    return prefix + QLatin1Char('/');
}

// The text of each section, by prefix; a section that occurs twice is one.
QMap<QString, QByteArray> sections(const QByteArray &data)
{
    QMap<QString, QByteArray> bodies;
    QString current;
    int currentStart = 0;
    int pos = data.startsWith(kByteOrderMark) ? 3 : 0;
    Line line;
    const auto flush = [&] {
        QByteArray &body = bodies[current];
        if (!body.isEmpty())
            body.append('\n');
        body += data.mid(currentStart, line.start - currentStart);
    };
    while (nextLine(data, pos, line)) {
        if (data.at(line.start) != '[')
            continue;
        flush();
        current = sectionPrefix(data, line);
        currentStart = pos;
    }
    flush();
    return bodies;
}

void readSection(const QString &prefix, const QByteArray &body, bool utf8, QSettings::SettingsMap &map)
{
    int pos = 0;
    Line line;
    while (nextLine(body, pos, line)) {
        if (line.equals == -1)
            continue;
        int keyEnd = line.equals;
        while (keyEnd > line.start && (body.at(keyEnd - 1) == ' ' || body.at(keyEnd - 1) == '\t'))
            --keyEnd;
        map.insert(prefix + unescapedKey(body, line.start, keyEnd),
                   unescapedValue(body, line.equals + 1, line.start + line.length, utf8));
    }
}
}

QByteArray SettingsFormat::encode(const QSettings::SettingsMap &map)
{
    // Sections in name order, [General] (keys without a slash) first, and
    // the keys of each in name order.
    QMap<QString, QList<QSettings::SettingsMap::const_iterator>> bySection;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        bySection[slash < 0 ? QString() : it.key().left(slash)].append(it);
    }

    QByteArray text;
    for (auto section = bySection.constBegin(); section != bySection.constEnd(); ++section) {
        if (section != bySection.constBegin())
            text += '\n';
        QByteArray name;
        appendEscapedKey(section.key(), name);
        if (name.isEmpty())
            text += "[General]";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            text += "[%General]";
        else
            text += '[' + name + ']';
        text += '\n';

        for (const auto &entry : section.value()) {
            const int slash = entry.key().indexOf(QLatin1Char('/'));
            appendEscapedKey(slash < 0 ? entry.key() : entry.key().mid(slash + 1), text);
            text += '=';
            const QVariant &value = entry.value();
            // A list of one is written whole, as a variant: as an item it
            // would read back as a plain text.
            if (value.userType() == QMetaType::QStringList
                || (value.userType() == QMetaType::QVariantList && value.toList().size() != 1)) {
                QStringList texts;
                for (const QVariant &item : value.toList())
                    texts.append(variantToText(item));
                appendEscapedList(texts, text);
            } else {
                appendEscapedText(variantToText(value), text);
            }
            text += '\n';
        }
    }
    return text;
}

QSettings::SettingsMap SettingsFormat::decode(const QByteArray &text)
{
    // Qt itself writes no byte order mark; a file that has one was made by
    // hand, and its values are read as UTF-8, as Qt reads them. Writing
    // keeps to escapes, which read back the same in either case.
    const bool utf8 = text.startsWith(kByteOrderMark);
    QSettings::SettingsMap map;
    const QMap<QString, QByteArray> bodies = sections(text);
    for (auto it = bodies.constBegin(); it != bodies.constEnd(); ++it)
        readSection(it.key(), it.value(), utf8, map);
    return map;
}

bool SettingsFormat::readFile(QIODevice &device, QSettings::SettingsMap &map)
{
    map = decode(device.readAll());
    // Qt drops every key of a file its reader refuses, and the next write
    // would then store only the new ones: what could be read counts.
    return true;
}

bool SettingsFormat::writeFile(QIODevice &device, const QSettings::SettingsMap &map)
{
    const QByteArray text = encode(map);
    if (device.write(text) != text.size())
        return false;
    // QSettings commits its buffered save file without looking at the final
    // flush; the bytes have to be out of the buffer before true is said.
    auto *file = qobject_cast<QFileDevice *>(&device);
    return !file || file->flush();
}

QSettings::Format SettingsFormat::format()
{
    static const QSettings::Format registered = [] {
        const QSettings::Format format = QSettings::registerFormat(QStringLiteral("conf"), readFile, writeFile);
        // Qt takes only so many formats; its own then, rather than none.
        return format == QSettings::InvalidFormat ? QSettings::NativeFormat : format;
    }();
    return registered;
}
