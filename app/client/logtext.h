#ifndef LOGTEXT_H
#define LOGTEXT_H

#include <QString>

// Text on its way into the request log.

// Service texts are cut after this many characters; an error code of the
// service is a few dozen.
constexpr int kMaxServiceTextInLog = 200;

// Every control character (C0, DEL, C1), U+2028 and U+2029 written as a
// visible escape ("\x1b", "\u2028"): an entry stays one line, and a
// terminal that shows the log runs no sequence from it.
QString escapedForLog(const QString &text);

// A text from the service as the log writes it: escaped, and cut after
// kMaxServiceTextInLog characters, the cut marked with "…".
QString serviceTextForLog(const QString &text);

#endif
