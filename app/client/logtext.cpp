#include "logtext.h"

namespace {
const QChar kCutMark(0x2026); // "…"

bool needsEscape(QChar c)
{
    const ushort code = c.unicode();
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 || code == '\\';
}

// The backslash as "\x5c" rather than "\\": a search of the log for an
// escape then finds that escape alone.
QString escapeOf(QChar c)
{
    const ushort code = c.unicode();
    return code <= 0xFF ? QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'))
                        : QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
}

// Characters the text's character at `i` takes in the log, and in the text.
int widthInLog(const QString &text, int i, int *length)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *length = 2;
        return 2;
    }
    *length = 1;
    return needsEscape(c) ? escapeOf(c).size() : 1;
}
}

QString escapedForLog(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (needsEscape(c))
            out += escapeOf(c);
        else
            out += c;
    }
    return out;
}

QString serviceTextForLog(const QString &text)
{
    // A character at a time, so that the cut splits neither what becomes an
    // escape nor a surrogate pair.
    int width = 0;
    for (int i = 0; i < text.size();) {
        int length = 0;
        width += widthInLog(text, i, &length);
        if (width > kMaxServiceTextInLog)
            return text.left(i) + kCutMark;
        i += length;
    }
    return text;
}
