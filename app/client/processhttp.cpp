/*
 * Runs an external fetch helper as a child process for each HTTP request. The method and URL go as
 * arguments, the extra headers through an environment variable, and the body on standard input.
 * Standard output is gathered as the answer body. Standard error carries "status:" and "cookie:"
 * lines, which are read when the process exits. The processes hash maps each child to its caller's
 * tag and the body so far; whichever of start failure or exit takes the entry first reports
 * `finished`, and the other then finds nothing and returns.
 */
#include "processhttp.h"

#include <QFileInfo>
#include <QProcessEnvironment>

namespace {
const char kDefaultHelper[] = "/opt/harbour-vantel/bin/vantel-fetch";
const char kHelperVariable[] = "VANTEL_FETCH";
const char kHeadersVariable[] = "VANTEL_FETCH_HEADERS";
const char kStatusPrefix[] = "status:";
const char kCookiePrefix[] = "cookie:";
constexpr int kPrefixLength = 7; // both prefixes above

// Far more than any session token the service hands out, and far below
// what a helper's environment can hold.
constexpr int kMaxCookieValueBytes = 4096;

// A line break inside a name or value would end the line in the helper's
// header variable and start a header of the sender's choosing.
bool breaksLine(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))
        || text.contains(QChar(0));
}

QString headerLines(const QStringList &headers)
{
    QStringList lines;
    // Reads two at a time and stops before an odd last name, so that name is dropped. A pair
    // holding a line break is skipped whole, and the pairs after it still go.
    for (int i = 0; i + 1 < headers.size(); i += 2) {
        if (breaksLine(headers.at(i)) || breaksLine(headers.at(i + 1))) {
            qWarning("vantel: a request header holding a line break was not passed");
            continue;
        }
        lines << headers.at(i) + QStringLiteral(": ") + headers.at(i + 1);
    }
    // For example {"Cookie", "a=b", "X", "y"} becomes "Cookie: a=b\nX: y"; an empty list gives an
    // empty text.
    return lines.join(QLatin1Char('\n'));
}
}

bool ProcessHttp::carriesCookieValue(const QString &value)
{
    if (value.isEmpty() || value.size() > kMaxCookieValueBytes)
        return false;
    for (const QChar c : value) {
        // Rejects the blank (0x20), control characters, anything outside ASCII, ';' and ','; an
        // empty or too-long value has already failed above.
        if (c.unicode() < 0x21 || c.unicode() > 0x7E || c == QLatin1Char(';') || c == QLatin1Char(','))
            return false;
    }
    return true;
}

ProcessHttp::ProcessHttp(QObject *parent)
    : Http(parent)
{
    // An empty or unset variable falls back to the built-in helper path.
    program = QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(kHelperVariable));
    if (program.isEmpty())
        program = QString::fromLatin1(kDefaultHelper);
}

void ProcessHttp::request(int tag, const QString &method, const QString &url, const QByteArray &body,
                          const QStringList &headers)
{
    // Checked on every request, so a helper that is missing is reported as a status-0 finish and
    // no process is made.
    if (!QFileInfo(program).isExecutable()) {
        emit finished(tag, 0, QByteArray(), tr("The helper %1 is missing").arg(program));
        return;
    }

    const QStringList arguments{QStringLiteral("--method"), method,
                                QStringLiteral("--url"), url,
                                QStringLiteral("--header"), QStringLiteral("Content-Type: application/json"),
                                QStringLiteral("--header"), QStringLiteral("Accept: application/json")};

    // Always set, so that a value inherited from the app never reaches the helper.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kHeadersVariable), headerLines(headers));

    auto *process = new QProcess(this);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Registered before start(), so that a start failure reported while start() runs still finds
    // its entry.
    processes.insert(process, Running{tag, QByteArray()});
    // Read as it comes: the helper may write up to its own limit, far more
    // than is worth holding.
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { keepOutput(process); });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            this, &ProcessHttp::processFinished);
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            processFailedToStart(process);
    });
    process->start(program, arguments, QIODevice::ReadWrite);

    // After a start failure the QProcess is already scheduled for deletion and must not be written
    // to.
    if (!processes.contains(process))
        return; // already reported as not started
    // The helper reads its input to the end before it sends anything.
    if (!body.isEmpty())
        process->write(body);
    // Closing the write channel gives the helper its end of input, also when there is no body.
    process->closeWriteChannel();
}

void ProcessHttp::processFailedToStart(QProcess *process)
{
    const auto found = processes.find(process);
    if (found == processes.end())
        return;
    const int tag = found.value().tag;
    processes.erase(found);
    const QString reason = process->errorString();
    process->deleteLater();
    emit finished(tag, 0, QByteArray(), tr("The helper %1 could not be started: %2").arg(program, reason));
}

void ProcessHttp::keepOutput(QProcess *process)
{
    const auto found = processes.find(process);
    if (found == processes.end())
        return;
    const QByteArray output = process->readAllStandardOutput();
    QByteArray &body = found.value().body;
    // Keeps at most kMaxAnswerBytes + 1 bytes in all: with 4 MiB kept, room is 1 and one more byte
    // is taken. Once room is 0 the output is still read, so the pipe never fills, but it is
    // dropped.
    const int room = kMaxAnswerBytes + 1 - body.size();
    if (room > 0)
        body.append(output.constData(), qMin(room, output.size()));
}

void ProcessHttp::processFinished(int code, QProcess::ExitStatus status)
{
    auto *process = qobject_cast<QProcess *>(sender());
    if (!process)
        return;
    if (!processes.contains(process))
        return; // handled already, as a start failure
    // Takes the output that arrived after the last readyRead before the entry is removed.
    keepOutput(process);
    const Running running = processes.take(process);
    const int tag = running.tag;
    const QByteArray &body = running.body;

    const QByteArray errors = process->readAllStandardError();
    process->deleteLater();

    int httpStatus = 0;
    const QList<QByteArray> lines = errors.split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith(kStatusPrefix)) {
            // A later status line overrides an earlier one: "status: 404" gives 404, and text that
            // is not a number gives 0.
            httpStatus = line.mid(kPrefixLength).trimmed().toInt(nullptr, 10);
        } else if (line.startsWith(kCookiePrefix)) {
            const QByteArray pair = line.mid(kPrefixLength).trimmed();
            const int equals = pair.indexOf('=');
            // The name must not be empty: "cookie: sid=abc" emits ("sid", "abc"), and "cookie:
            // =abc" emits nothing. Cookies are emitted before `finished`, as Http promises.
            if (equals > 0)
                emit cookie(QString::fromUtf8(pair.left(equals)), QString::fromUtf8(pair.mid(equals + 1)));
        }
    }

    QString message;
    // The helper's error output becomes the message only on a crash, or on a nonzero exit that
    // gave no status.
    if (status == QProcess::CrashExit || (code != 0 && httpStatus == 0))
        message = QString::fromUtf8(errors).trimmed();

    QString error;
    // Once there is a status, `error` stays empty, even if the helper exited with a nonzero code.
    if (httpStatus == 0)
        error = message.isEmpty() ? tr("No answer from the server") : message;
    emit finished(tag, httpStatus, body, error);
}
