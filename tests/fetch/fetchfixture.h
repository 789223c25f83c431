#ifndef FETCHFIXTURE_H
#define FETCHFIXTURE_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The programs under test: the test variant trusts the build tree's
// throwaway CA besides the built-in roots; the installed one does not.
QString testHelperPath();
QString installedHelperPath();

// Server certificates signed by the throwaway CA (or by nobody), made once per
// test process with openssl.
class TestCertificates
{
public:
    enum Kind { Good, WrongName, SelfSigned };

    bool create();
    QString certificate(Kind kind) const;
    QString key(Kind kind) const;

private:
    QTemporaryDir m_dir;
};

// The loopback server of tests/fetch/fetchserver.py: canned answers by path,
// and the exact bytes of every request it received.
class TestServer
{
public:
    ~TestServer();
    // Plain HTTP without certificates; HTTPS with the given kind otherwise.
    bool start(const TestCertificates *certificates = nullptr, TestCertificates::Kind kind = TestCertificates::Good);
    void stop();
    quint16 port() const { return m_port; }
    QString url(const QString &pathAndQuery, const QString &host = QStringLiteral("127.0.0.1")) const;
    QList<QByteArray> requests() const;
    void clearRequests();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QTemporaryDir m_records;
    quint16 m_port = 0;
    bool m_tls = false;
};

// tinyproxy on a free loopback port, logging every request it forwards.
class TestProxy
{
public:
    ~TestProxy();
    bool start();
    QString url() const;
    QByteArray log() const;

private:
    QProcess m_process;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
};

// The helper's promised bound on its peak resident memory, whatever the answer.
constexpr qint64 kHelperPeakRssLimitKiB = 400 * 1024;

// Sanitizer builds reserve terabytes of address space and hold freed memory
// back: neither a cap on the address space nor the memory bound applies.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct HelperResult {
    bool finished = false; // ended by itself, not by a signal or the time-out
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
    int signal = 0;         // measured runs: the signal that ended the helper
    qint64 peakRssKiB = -1; // measured runs: the helper's own peak resident memory
};

// One run of a helper program with a clean proxy environment.
struct HelperRun {
    QString program = testHelperPath();
    QStringList arguments;
    QByteArray input;
    QMap<QString, QString> environment; // set on top of the cleaned one
    bool isolatedNetwork = false;       // inside `unshare -n`
    bool closeStandardOutput = false;   // the reader closes its end at once
    int timeoutMs = 30000;
    // Through tests/fetch/fetchlauncher.cpp, the helper's direct parent: its
    // peak memory and how it ended, and with a cap on its address space
    // (bytes, 0 for none) a run that runs out of memory.
    bool measured = false;
    qint64 addressSpaceLimit = 0;

    HelperResult run() const;
};

// One run of the test helper against a fresh TLS server; url is set to the
// URL requested. For the long cases that need nothing else.
HelperResult fetchFromFreshServer(const QString &pathAndQuery, int timeoutMs, QString *url);

// True when a private network namespace can be made here.
bool isolatedNetworkAvailable();

#endif
