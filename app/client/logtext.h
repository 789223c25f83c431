#ifndef LOGTEXT_H
#define LOGTEXT_H

#include <QString>

// Text on its way into the request log.

// Service texts are cut after this many characters of the log; an error
// code of the service is a few dozen.
constexpr int kMaxServiceTextInLog = 200;

// The log's one escaping, of every whole line: each control character
// (C0, DEL, C1), U+2028, U+2029 and the backslash itself written as a
// visible escape ("\x1b", "\x5c", "\u2028"). An entry stays one line, a
// terminal that shows the log runs no sequence from it, and every
// backslash in the log begins an escape, so that no text can pass for one.
QString escapedForLog(const QString &text);

// A text from the service cut so that, escaped, it takes at most
// kMaxServiceTextInLog characters of the log, the cut marked with "…".
// It is not escaped here: the line that holds it is, as a whole.
QString serviceTextForLog(const QString &text);

#endif
