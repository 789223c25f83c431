#ifndef UTCTEXT_H
#define UTCTEXT_H

#include <QDateTime>
#include <QString>

// A time as the service reads it: UTC, "yyyy-MM-dd HH:mm:ss"; empty for an
// invalid time.
QString utcText(const QDateTime &time);

#endif
