#ifndef MACHINETEXT_H
#define MACHINETEXT_H

#include <QDate>
#include <QDateTime>
#include <QString>

// Dates and times written for machines: file names, ride files, GPX, the
// service's requests and the request log. Qt 5's toString(format) writes the
// user's locale's digits (Persian, Arabic, Bengali...), which no reader of
// these texts takes; here they are always ASCII, whatever the locale.
// Display texts are not written here: they keep the user's locale.
namespace MachineText {
// Calendar days sent to the service and compared with its own.
constexpr char kDay[] = "yyyy-MM-dd";
// Times sent to the service, and the request log's time stamps.
constexpr char kDayAndTime[] = "yyyy-MM-dd HH:mm:ss";
// The ride file's start and the time of a GPX point (before its "Z").
constexpr char kIsoDateTime[] = "yyyy-MM-dd'T'HH:mm:ss";
// The ride id, which names a ride's files.
constexpr char kRideId[] = "yyyy-MM-dd'T'HHmmss";

// The day or time in the pattern as it stands: no zone is converted here.
// An invalid day or time gives an empty text.
QString format(const QDate &day, const char *pattern);
QString format(const QDateTime &time, const char *pattern);
// The day as kDay.
QString day(const QDate &day);
}

#endif
