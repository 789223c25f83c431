// The request log "verlauf.log": one line per request, answer and verdict,
// in the app's data folder, with one older generation kept as ".alt".
#include "api.h"
#include "logtext.h"
#include "machinetext.h"
#include "privatefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// The log may pass this by one line before it is moved aside.
constexpr qint64 kRotateAbove = 65536;
}

void Api::appendHistory(const QString &line)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;

    const QString path = folder + QStringLiteral("/verlauf.log");
    if (QFileInfo(path).size() > kRotateAbove) {
        const QString older = path + QStringLiteral(".alt");
        QFile::remove(older);
        if (!QFile::rename(path, older))
            return;
        PrivateFile::narrowFile(older);
    }

    // The log tells when the user rides and uploads: the user's alone.
    QFile file(path);
    if (!PrivateFile::openForAppend(file))
        return;
    // One entry, one line, escaped here alone: text from the service (an
    // error code) must not be able to add lines of its own, steer a
    // terminal or pass for an escape.
    const QString flat = escapedForLog(line);
    const QString stamped = MachineText::format(QDateTime::currentDateTime(), MachineText::kDayAndTime)
        + QLatin1Char(' ') + flat + QLatin1Char('\n');
    // A line that does not fit whole is cut back off, so that the log holds
    // no torn line for the next one to run into.
    const qint64 before = file.size();
    const QByteArray bytes = stamped.toUtf8();
    if (file.write(bytes) != bytes.size())
        file.resize(before);
}
