/*
 * Runs standin.py under python3 on loopback for the end-to-end tests and reads back what it
 * recorded. The constructor first has openssl make a leaf certificate signed by the test CA in a
 * temporary folder. It then starts the script with that certificate, the login data and the paths
 * of its record and control files, and reads the port from the script's first output line.
 * requests() parses the record file, one JSON object per line, and control() writes the control
 * file named to the script. A failure leaves m_port at zero and a reason in m_error.
 */
#include "standinservice.h"

#include "deployment.h"
#include "json.h"

#include <QFile>

namespace {
// Bound in milliseconds, used both for starting python3 and for its first output line.
constexpr int kStartMs = 20000;

// Output and errors are merged, so a failing tool's message lands in *error; a tool still running
// after 30 seconds counts as failed.
bool runTool(const QString &program, const QStringList &arguments, const QString &dir, QString *error)
{
    QProcess tool;
    tool.setWorkingDirectory(dir);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(tool.readAll());
        return false;
    }
    return true;
}
}

StandinService::StandinService()
{
    // Without the certificate files the script is never started; m_error already holds the reason.
    if (!makeCertificate())
        return;
    // Only errors are forwarded; standard output stays readable here for the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"),
                    {QStringLiteral(VANTEL_STANDIN_SCRIPT),
                     QStringLiteral("--cert"), m_dir.filePath(QStringLiteral("leaf.pem")),
                     QStringLiteral("--key"), m_dir.filePath(QStringLiteral("leaf.key")),
                     QStringLiteral("--record"), m_dir.filePath(QStringLiteral("requests.jsonl")),
                     QStringLiteral("--control"), m_dir.filePath(QStringLiteral("control.json")),
                     QStringLiteral("--user"), QLatin1String(kUser),
                     QStringLiteral("--password"), QLatin1String(kPassword),
                     QStringLiteral("--salt"), QLatin1String(Deployment::loginSalt),
                     QStringLiteral("--token"), QLatin1String(kToken)});
    // Both waits must succeed: a script that starts but prints nothing within the bound counts as
    // not started.
    if (!m_process.waitForStarted(kStartMs) || !m_process.waitForReadyRead(kStartMs)) {
        m_error = QStringLiteral("the stand-in service did not start");
        return;
    }
    const QByteArray line = m_process.readLine().trimmed();
    // Expects a first line such as "PORT 40123"; mid(5) skips the prefix and its space, leaving
    // 40123.
    if (line.startsWith("PORT "))
        m_port = line.mid(5).toInt();
    // A missing prefix or an unparsable number leaves the port at 0 or below, which is reported
    // together with the line that was read.
    if (m_port <= 0)
        m_error = QStringLiteral("the stand-in service gave no port: ") + QString::fromUtf8(line);
}

StandinService::~StandinService()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // it ends when its standard input does
    // The script gets five seconds to exit by itself before it is killed; the second wait collects
    // it.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool StandinService::makeCertificate()
{
    // Every file below lives in this folder, and QTemporaryDir may fail to create it.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QFile config(m_dir.filePath(QStringLiteral("leaf.cnf")));
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the certificate request");
        return false;
    }
    config.write("[req]\ndistinguished_name=dn\n[dn]\n[leaf]\n"
                 "basicConstraints=critical,CA:FALSE\n"
                 "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                 "extendedKeyUsage=serverAuth\n");
    config.close();
    const QString ca = QStringLiteral(VANTEL_FETCH_TEST_CA_DIR);
    // Runs in m_dir so the relative names leaf.cnf, leaf.key and leaf.pem resolve there; it makes
    // an unencrypted P-256 key and a certificate valid for two days, signed with the CA folder's
    // ca.pem and ca.key.
    return runTool(QStringLiteral("openssl"),
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"), QStringLiteral("leaf.cnf"),
                    QStringLiteral("-extensions"), QStringLiteral("leaf"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), QStringLiteral("leaf.key"), QStringLiteral("-out"), QStringLiteral("leaf.pem"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                    QStringLiteral("-CA"), ca + QStringLiteral("/ca.pem"), QStringLiteral("-CAkey"), ca + QStringLiteral("/ca.key")},
                   m_dir.path(), &m_error);
}

QString StandinService::baseUrl() const
{
    // The port is 0 if the constructor failed.
    return QStringLiteral("https://127.0.0.1:%1/api/v2").arg(m_port);
}

QVariantList StandinService::requests() const
{
    QVariantList out;
    QFile file(m_dir.filePath(QStringLiteral("requests.jsonl")));
    // A missing record file means no requests yet, so the list is empty.
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // Splitting leaves an empty piece after the final newline, which is skipped.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            out << Json::parse(line);
    }
    return out;
}

QVariantList StandinService::requests(const QString &method, const QString &path, int from) const
{
    QVariantList out;
    // from counts over all requests, so a caller can pass the count taken before an action and see
    // only the requests that followed it.
    for (const QVariant &r : requests().mid(from)) {
        const QVariantMap request = r.toMap();
        if (request.value(QStringLiteral("method")).toString() == method
            && request.value(QStringLiteral("path")).toString() == path)
            out << request;
    }
    return out;
}

QString StandinService::header(const QVariantMap &request, const QString &name)
{
    // Returns the value of the first pair whose name matches exactly, or an empty string if none
    // does, so callers pass names in lower case.
    for (const QVariant &h : request.value(QStringLiteral("headers")).toList()) {
        const QVariantList pair = h.toList();
        if (pair.value(0).toString() == name)
            return pair.value(1).toString();
    }
    return QString();
}

void StandinService::control(const QVariantMap &modes)
{
    // Written to a side file first, so control.json, whenever it exists, holds a complete map.
    QFile file(m_dir.filePath(QStringLiteral("control.json.new")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(Json::serialize(modes));
        file.close();
        // QFile::rename does not replace an existing file, so the old one is removed first.
        QFile::remove(m_dir.filePath(QStringLiteral("control.json")));
        file.rename(m_dir.filePath(QStringLiteral("control.json")));
    }
}
