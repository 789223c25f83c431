/*
 * Drives the outside processes the fetch tests need: openssl makes server certificates in a
 * temporary directory, a Python loopback server prints its port and records each request as a
 * file, tinyproxy runs on a port found free, and the helper itself runs with proxy variables
 * stripped. TestCertificates::create must succeed before its paths reach TestServer::start, which
 * only passes file names on. HelperRun::run can wrap the command in `unshare -n` and then in the
 * launcher, whose report file fills the signal and memory fields of the result.
 */
#include "fetchfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bound for an external tool to finish, for the server to print its port and for tinyproxy to
// start accepting.
constexpr int kStartTimeoutMs = 10000;

// True only for a normal exit with code 0 within the bound; a hung tool is killed and reaped
// before returning false.
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kStartTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The same base name serves create() and the path getters, so the files written and the paths
// handed out agree.
QString kindName(TestCertificates::Kind kind)
{
    switch (kind) {
    case TestCertificates::Good:
        return QStringLiteral("good");
    case TestCertificates::WrongName:
        return QStringLiteral("wrongname");
    case TestCertificates::SelfSigned:
        return QStringLiteral("selfsigned");
    }
    return QString();
}

// Reads one "PORT n" line from a starting child; 0 when none comes.
quint16 readPortLine(QProcess &process)
{
    QElapsedTimer clock;
    clock.start();
    // Waits until a whole line is buffered, giving each wait only the time left: after 3000 ms the
    // next wait gets 7000 ms. A false waitForReadyRead, on time-out or a dead child, ends the
    // loop.
    while (!process.canReadLine() && clock.elapsed() < kStartTimeoutMs) {
        if (!process.waitForReadyRead(kStartTimeoutMs - static_cast<int>(clock.elapsed())))
            break;
    }
    const QByteArray line = process.readLine().trimmed();
    // "PORT 8443" gives mid(5) = "8443" and so 8443; no line, another line or an unparsable number
    // gives 0, which start() reports as failure.
    return line.startsWith("PORT ") ? static_cast<quint16>(line.mid(5).toUInt()) : 0;
}

sockaddr_in loopback(quint16 port)
{
    // Value-initialized so sin_zero and every other field start at zero.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One owner for a socket of the probes below.
struct Socket {
    // fd stays -1 when socket() fails; every user checks it before use.
    Socket() : fd(socket(AF_INET, SOCK_STREAM, 0)) {}
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    // Not copyable, so the descriptor is closed exactly once.
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    const int fd;
};

// Binds port 0 on loopback, reads the port the kernel chose, lets it go.
quint16 freePort()
{
    const Socket probe;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // Port 0 asks the kernel to pick; each call runs only if the one before succeeded, and any
    // failure yields 0.
    if (probe.fd < 0 || bind(probe.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || getsockname(probe.fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    // The probe closes on return, so the port is free again but not reserved.
    return ntohs(address.sin_port);
}

// A successful connect means something listens on the port; the connection closes at once with the
// probe.
bool accepts(quint16 port)
{
    const Socket probe;
    const sockaddr_in address = loopback(port);
    return probe.fd >= 0 && ::connect(probe.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

// The launcher's "name value" lines; a missing report counts as no end.
void readLauncherReport(const QString &path, HelperResult *result)
{
    QFile file(path);
    QMap<QByteArray, qint64> values;
    if (file.open(QIODevice::ReadOnly)) {
        // Lines other than exactly "name value" are skipped, including the empty piece after the
        // last newline.
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                values.insert(parts.at(0), parts.at(1).toLongLong());
        }
    }
    result->signal = static_cast<int>(values.value("signal", 0));
    result->peakRssKiB = values.value("peak-rss-kib", -1);
    // Uses signal, so it must follow the line above: a run counts as finished only if the launcher
    // wrote an exit line and no signal ended the child. With no report, finished becomes false,
    // signal 0, peak -1 and exit code -1.
    result->finished = result->finished && values.contains("exit") && result->signal == 0;
    // Replaces the launcher's own exit code with the child's; the launcher writes -1 here when a
    // signal ended the child.
    result->exitCode = static_cast<int>(values.value("exit", -1));
}

} // namespace

QString testHelperPath()
{
    return QStringLiteral(VANTEL_FETCH_TEST_PROGRAM);
}

QString installedHelperPath()
{
    return QStringLiteral(VANTEL_FETCH_PROGRAM);
}

bool TestCertificates::create()
{
    if (!m_dir.isValid())
        return false;
    const QString ca = QStringLiteral(VANTEL_FETCH_TEST_CA_DIR);
    const QString dir = m_dir.path();
    // Per kind: write the subjectAltName extension file, make an unencrypted P-256 key with a
    // request, then sign it. Any failure returns false at once.
    for (Kind kind : {Good, WrongName, SelfSigned}) {
        // WrongName names a host the tests never use, so hostname checks fail; the others cover
        // both "localhost" and 127.0.0.1.
        const QString names = kind == WrongName ? QStringLiteral("subjectAltName=DNS:wrong.example")
                                                : QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1");
        const QString base = dir + QLatin1Char('/') + kindName(kind);
        QFile ext(base + QStringLiteral(".ext"));
        if (!ext.open(QIODevice::WriteOnly) || ext.write(names.toUtf8() + "\n") < 0)
            return false;
        ext.close();
        const QStringList keyAndRequest = {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                                           QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                           QStringLiteral("-keyout"), base + QStringLiteral(".key"),
                                           QStringLiteral("-out"), base + QStringLiteral(".csr"),
                                           QStringLiteral("-subj"), QStringLiteral("/CN=vantel-fetch test server")};
        if (!runTool(QStringLiteral("openssl"), keyAndRequest))
            return false;
        QStringList sign = {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                            base + QStringLiteral(".csr"), QStringLiteral("-out"), base + QStringLiteral(".pem"),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                            base + QStringLiteral(".ext")};
        // SelfSigned signs with its own key; the others are signed by the build tree's CA.
        if (kind == SelfSigned) {
            sign << QStringLiteral("-key") << base + QStringLiteral(".key");
        } else {
            sign << QStringLiteral("-CA") << ca + QStringLiteral("/ca.pem") << QStringLiteral("-CAkey")
                 << ca + QStringLiteral("/ca.key") << QStringLiteral("-set_serial")
                 << QString::number(100 + kind);
        }
        if (!runTool(QStringLiteral("openssl"), sign))
            return false;
    }
    return true;
}

// Only builds the path; the file exists only after a successful create().
QString TestCertificates::certificate(Kind kind) const
{
    return m_dir.path() + QLatin1Char('/') + kindName(kind) + QStringLiteral(".pem");
}

QString TestCertificates::key(Kind kind) const
{
    return m_dir.path() + QLatin1Char('/') + kindName(kind) + QStringLiteral(".key");
}

TestServer::~TestServer()
{
    stop();
}

// m_tls follows whether certificates were given and later picks the URL scheme.
bool TestServer::start(const TestCertificates *certificates, TestCertificates::Kind kind)
{
    QStringList arguments = {QStringLiteral(VANTEL_FETCH_SERVER_SCRIPT), QStringLiteral("--record-dir"),
                             m_records.path()};
    m_tls = certificates != nullptr;
    if (m_tls) {
        arguments << QStringLiteral("--cert") << certificates->certificate(kind) << QStringLiteral("--key")
                  << certificates->key(kind);
    }
    // The server's stderr goes to the test's own stderr, while stdout stays readable for the PORT
    // line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(VANTEL_PYTHON3), arguments);
    // If the interpreter fails to start, the waits in readPortLine fail and the port stays 0.
    m_port = readPortLine(m_process);
    return m_port != 0;
}

void TestServer::stop()
{
    // Killed without a graceful stop, then reaped; does nothing once it has ended.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString TestServer::url(const QString &pathAndQuery, const QString &host) const
{
    return QStringLiteral("%1://%2:%3%4")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(m_port)
        .arg(pathAndQuery);
}

QList<QByteArray> TestServer::requests() const
{
    QList<QByteArray> result;
    const QDir dir(m_records.path());
    // Requests come back sorted by file name; unreadable files are skipped.
    for (const QString &name : dir.entryList({QStringLiteral("*.req")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            result << file.readAll();
    }
    return result;
}

void TestServer::clearRequests()
{
    QDir dir(m_records.path());
    // Removes only the request records, leaving any other files in the directory.
    for (const QString &name : dir.entryList({QStringLiteral("*.req")}, QDir::Files))
        dir.remove(name);
}

TestProxy::~TestProxy()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool TestProxy::start()
{
    // The port is chosen free just before; another test taking it in between
    // makes tinyproxy fail to start, which the caller sees.
    m_port = freePort();
    const QString dir = m_dir.path();
    // Listens and allows only on loopback, logs each connection into the temporary directory for
    // log(), and adds no Via header to forwarded requests.
    const QString config = QStringLiteral(
                               "Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                               "LogFile \"%2/tinyproxy.log\"\nLogLevel Connect\nPidFile \"%2/tinyproxy.pid\"\n"
                               "Allow 127.0.0.1\nDisableViaHeader Yes\n")
                               .arg(m_port)
                               .arg(dir);
    QFile file(dir + QStringLiteral("/tinyproxy.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return false;
    file.close();
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // -d keeps tinyproxy in the foreground, so QProcess owns it and can kill it.
    m_process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), file.fileName()});
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return false;
    // Ready once it accepts connections.
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms for up to ten seconds and gives up early if tinyproxy has exited, as it
    // does when the port was taken.
    while (clock.elapsed() < kStartTimeoutMs && m_process.state() == QProcess::Running) {
        if (accepts(m_port))
            return true;
        QThread::msleep(20);
    }
    return false;
}

QString TestProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QByteArray TestProxy::log() const
{
    QFile file(m_dir.path() + QStringLiteral("/tinyproxy.log"));
    // Empty when the log cannot be read, for instance before tinyproxy has written it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

HelperResult HelperRun::run() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both spellings of each proxy variable are dropped so the host's settings cannot redirect the
    // helper; the caller's map is added afterwards and may set any of them again.
    for (const char *name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy", "REQUEST_METHOD", "VANTEL_FETCH_HEADERS"})
        env.remove(QString::fromLatin1(name));
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());

    QProcess process;
    process.setProcessEnvironment(env);
    QStringList fullArguments = arguments;
    QString command = program;
    if (isolatedNetwork) {
        // Prepending builds the command line inside out; measured and isolated gives: launcher
        // REPORT LIMIT unshare -n PROGRAM ARGUMENTS.
        fullArguments.prepend(program);
        fullArguments.prepend(QStringLiteral("-n"));
        command = QStringLiteral("unshare");
    }
    // The report directory lives until run() returns, after the report has been read.
    QTemporaryDir reportDir;
    const QString reportPath = reportDir.filePath(QStringLiteral("report"));
    if (measured) {
        fullArguments.prepend(command);
        fullArguments.prepend(QString::number(addressSpaceLimit));
        fullArguments.prepend(reportPath);
        command = QStringLiteral(VANTEL_FETCH_LAUNCHER);
    }
    HelperResult result;
    QElapsedTimer clock;
    clock.start();
    process.start(command, fullArguments);
    // A program that never starts gives the default result: not finished, exit code -1.
    if (!process.waitForStarted())
        return result;
    if (closeStandardOutput)
        process.closeReadChannel(QProcess::StandardOutput);
    process.write(input);
    // Closing stdin lets the helper see the end of its input.
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    // Counted from before start, so process start-up is part of the time.
    result.elapsedMs = clock.elapsed();
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // For measured runs this is the launcher's own exit, which stays normal even when a signal
    // ended the helper; readLauncherReport corrects it.
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (measured)
        readLauncherReport(reportPath, &result);
    return result;
}

bool isolatedNetworkAvailable()
{
    return runTool(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
}

// The certificates and server live only for this call and are gone after the run. On failed set-up
// the default result comes back and *url is left untouched.
HelperResult fetchFromFreshServer(const QString &pathAndQuery, int timeoutMs, QString *url)
{
    TestCertificates certificates;
    TestServer server;
    if (!certificates.create() || !server.start(&certificates))
        return HelperResult();
    HelperRun run;
    *url = server.url(pathAndQuery);
    run.arguments = QStringList{QStringLiteral("--url"), *url};
    run.timeoutMs = timeoutMs;
    return run.run();
}
