#ifndef HTTP_H
#define HTTP_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// The web-service client's transport: one call per request, one `finished`
// per call, matched by the caller's tag. Cookies of an answer arrive as
// `cookie` signals before its `finished`.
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
    void finished(int tag, int status, QByteArray body, QString error);
    void cookie(QString name, QString value);
};

#endif
