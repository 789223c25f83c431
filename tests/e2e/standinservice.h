#ifndef STANDINSERVICE_H
#define STANDINSERVICE_H

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

// The campaign's web service as the end-to-end tests see it: standin.py on
// loopback, over TLS with a certificate from the helper's test CA. It
// records every request it receives; control() changes how it answers.
class StandinService
{
public:
    static constexpr char kUser[] = "erika@example.org";
    static constexpr char kPassword[] = "Sattel fest 7";
    static constexpr char kToken[] = "e2e-TOKEN-4f1c9a77d2";

    StandinService();
    ~StandinService();

    // Empty when the service runs; else what went wrong.
    QString error() const { return m_error; }
    QString baseUrl() const;

    // Every request so far: maps with "method", "path", "query",
    // "headers" (list of [name, value], names in lower case) and "body".
    QVariantList requests() const;
    // Those of one method and path, from the request numbered `from` on.
    QVariantList requests(const QString &method, const QString &path, int from = 0) const;
    static QString header(const QVariantMap &request, const QString &name);

    // Path (without "/api/v2") to "refuse", "401", "nonjson", "slow:<s>",
    // or to a map {"mode": ..., "after": N}.
    void control(const QVariantMap &modes);

private:
    bool makeCertificate();

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};

#endif
