#include "logtext.h"

namespace {
const QChar kCutMark(0x2026); // "…"

bool needsEscape(QChar c)
{
    const ushort code = c.unicode();
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

QString escapeOf(QChar c)
{
    const ushort code = c.unicode();
    return code <= 0xFF ? QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'))
                        : QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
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
    QString out;
    for (int i = 0; i < text.size();) {
        // A character at a time, so that the cut splits neither an escape
        // nor a surrogate pair.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const int length = pair ? 2 : 1;
        const QString piece = escapedForLog(text.mid(i, length));
        if (out.size() + piece.size() > kMaxServiceTextInLog)
            return out + kCutMark;
        out += piece;
        i += length;
    }
    return out;
}
