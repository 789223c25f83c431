#ifndef HTTP_H
#define HTTP_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// The largest answer body the client reads; a larger one counts as no
// answer. The service's largest answers are about 1 MB. Read as JSON, the
// worst shapes of this size (arrays nested 500 deep) take the app to about
// 180 MiB on a 64-bit machine; 16 MiB of them took it to 685 MiB.
constexpr int kMaxAnswerBytes = 4 * 1024 * 1024;

// The web-service client's transport: one call per request, one `finished`
// per call, matched by the caller's tag. Cookies of an answer arrive as
// `cookie` signals right before its `finished`.
class Http : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // `headers` is a flat list of name/value pairs; an odd last element is
    // ignored. The outcome may be reported before this returns.
    virtual void request(int tag, const QString &method, const QString &url, const QByteArray &body,
                         const QStringList &headers) = 0;

signals:
    // `status` is 0 when the server gave none; then `error` says why.
    // `body` may be cut after kMaxAnswerBytes + 1 bytes.
    void finished(int tag, int status, QByteArray body, QString error);
    void cookie(QString name, QString value);
};

#endif
