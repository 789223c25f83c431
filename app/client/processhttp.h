#ifndef PROCESSHTTP_H
#define PROCESSHTTP_H

#include "http.h"

#include <QHash>
#include <QProcess>

// Runs the fetch helper once per request. The session cookie goes to the
// helper through its environment, never on its command line, where any
// user of the phone could read it.
class ProcessHttp : public Http
{
    Q_OBJECT

public:
    explicit ProcessHttp(QObject *parent = nullptr);

    void request(int tag, const QString &method, const QString &url, const QByteArray &body,
                 const QStringList &headers) override;

    // The helper this transport runs.
    QString helperPath() const { return program; }

    // Whether the helper can carry the value as a cookie in its header
    // variable: 1 to 4096 characters of printable ASCII, without the blank,
    // ';' or ',' that would end the cookie.
    static bool carriesCookieValue(const QString &value);

private slots:
    void processFinished(int code, QProcess::ExitStatus status);

private:
    // A helper running for one request.
    struct Running
    {
        int tag = 0;
        // What it wrote so far, kept up to one byte past the most the
        // client reads, so that the client still sees it was too long.
        QByteArray body;
    };

    void processFailedToStart(QProcess *process);
    void keepOutput(QProcess *process);

    QString program;
    QHash<QProcess *, Running> processes;
};

#endif
