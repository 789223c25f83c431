/*
 * Sends one POST through ProcessHttp to a local TLS server run as a Python script, then checks
 * both what the transport reports and the raw request the server recorded on disk. initTestCase
 * signs a fresh server certificate with the CA found in VANTEL_TEST_CA_DIR and starts the server.
 * It reads the port from the first line the server prints, and points VANTEL_FETCH at the helper
 * named by VANTEL_FETCH_TEST_PROGRAM. roundTrip depends on that port and that environment.
 * cleanupTestCase kills the server if it still runs.
 */
#include "processhttp.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// One request through the real helper to a TLS server on loopback, signed
// by the build tree's throwaway test CA that the test helper trusts.
class TestFetchRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip();

private:
    // Holds the key, the certificate and the server's request records, and is removed together
    // with the test object.
    QTemporaryDir dir;
    QProcess server;
    // Stays 0 until the server announces its port; roundTrip builds its URL from it.
    int port = 0;
};

void TestFetchRoundTrip::initTestCase()
{
    QVERIFY(dir.isValid());
    const QString ca = qEnvironmentVariable("VANTEL_TEST_CA_DIR");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), dir.filePath(QStringLiteral("server.key")),
                   QStringLiteral("-out"), dir.filePath(QStringLiteral("server.pem")),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                   QStringLiteral("-CA"), ca + QStringLiteral("/ca.pem"),
                   QStringLiteral("-CAkey"), ca + QStringLiteral("/ca.key"), QStringLiteral("-days"), QStringLiteral("2")});
    QVERIFY(openssl.waitForFinished(30000));
    QVERIFY2(openssl.exitCode() == 0, openssl.readAllStandardError().constData());

    QDir(dir.path()).mkpath(QStringLiteral("requests"));
    server.start(QStringLiteral("python3"),
                 {qEnvironmentVariable("VANTEL_FETCH_SERVER"), QStringLiteral("--cert"),
                  dir.filePath(QStringLiteral("server.pem")), QStringLiteral("--key"),
                  dir.filePath(QStringLiteral("server.key")), QStringLiteral("--record-dir"),
                  dir.filePath(QStringLiteral("requests"))});
    QVERIFY(server.waitForStarted(10000));
    // The server's first line is expected as "PORT <n>". The loop polls in 100 ms steps for up to
    // ten seconds, so a slow interpreter start does not fail the test.
    QDeadlineTimer deadline(10000);
    while (!server.canReadLine() && !deadline.hasExpired())
        server.waitForReadyRead(100);
    const QByteArray line = server.readLine().trimmed();
    QVERIFY2(line.startsWith("PORT "), line.constData());
    // For "PORT 4433", mid(5) leaves "4433". A line that is not a number gives 0 and fails the
    // next check.
    port = line.mid(5).toInt();
    QVERIFY(port > 0);

    // Only the loopback server may be reached, never through a proxy.
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        qunsetenv(name);
    // ProcessHttp finds its helper through VANTEL_FETCH, so this must be set before roundTrip
    // builds one.
    qputenv("VANTEL_FETCH", qgetenv("VANTEL_FETCH_TEST_PROGRAM"));
}

void TestFetchRoundTrip::cleanupTestCase()
{
    if (server.state() != QProcess::NotRunning) {
        server.kill();
        server.waitForFinished(5000);
    }
}

void TestFetchRoundTrip::roundTrip()
{
    ProcessHttp http;
    QList<QPair<QString, QString>> cookies;
    int status = -1;
    QByteArray body;
    QString error;
    connect(&http, &Http::cookie, this, [&](const QString &name, const QString &value) { cookies << qMakePair(name, value); });
    // Tag 4 is the one passed to request below; any other tag would be an outcome of some other
    // request.
    connect(&http, &Http::finished, this, [&](int tag, int s, const QByteArray &b, const QString &e) {
        QCOMPARE(tag, 4);
        status = s;
        body = b;
        error = e;
    });
    http.request(4, QStringLiteral("POST"), QStringLiteral("https://127.0.0.1:%1/cookies").arg(port),
                 R"({"rideId":7})", {QStringLiteral("Cookie"), QStringLiteral("fw_login=tok-1")});
    // finished arrives through the event loop; QTRY keeps the loop running until status leaves -1,
    // for at most 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(status != -1, 30000);
    QCOMPARE(error, QString());
    QCOMPARE(status, 200);
    QCOMPARE(body, QByteArray("cookies"));
    // The cookie signals for both cookies come in this order and are collected before status is
    // checked.
    QCOMPARE(cookies, (QList<QPair<QString, QString>>{{"a", "b"}, {"c", "d"}}));

    // The server numbers the requests it records; this is the first and only one.
    QFile recorded(dir.filePath(QStringLiteral("requests/0001.req")));
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // Lower-cased so header names compare regardless of case, which is why the body check below
    // looks for "rideid".
    const QByteArray request = recorded.readAll().toLower();
    QVERIFY2(request.startsWith("post /cookies http/1.1\r\n"), request.constData());
    QVERIFY(request.contains("\r\ncookie: fw_login=tok-1\r\n"));
    QVERIFY(request.contains("\r\ncontent-type: application/json\r\n"));
    QVERIFY(request.contains("\r\naccept: application/json\r\n"));
    // The body follows the blank line that ends the headers, byte for byte as sent.
    QVERIFY(request.endsWith("\r\n\r\n{\"rideid\":7}"));
}

VANTEL_TEST_CORE_MAIN(TestFetchRoundTrip)

#include "tst_fetchroundtrip.moc"
