#include "fetchfixture.h"

#include <QtTest>
#include <testmain.h>

// The proxy variables, read by the helper itself, against a real tinyproxy.
class TestFetchProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void choice_data();
    void choice();
    void plainHttpThroughTheProxy();
    void failingProxy();

private:
    TestCertificates m_certificates;
    TestServer m_server;
    TestProxy m_proxy;
};

void TestFetchProxy::initTestCase()
{
    QVERIFY(m_certificates.create());
    QVERIFY(m_server.start(&m_certificates));
    QVERIFY(m_proxy.start());
}

void TestFetchProxy::choice_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value; "{proxy}" is the proxy's URL
    QTest::addColumn<bool>("proxied");

    QTest::newRow("HTTPS_PROXY") << QStringList{"HTTPS_PROXY={proxy}"} << true;
    QTest::newRow("https_proxy when HTTPS_PROXY is absent") << QStringList{"https_proxy={proxy}"} << true;
    QTest::newRow("empty HTTPS_PROXY hides https_proxy") << QStringList{"HTTPS_PROXY=", "https_proxy={proxy}"}
                                                         << false;
    QTest::newRow("ALL_PROXY") << QStringList{"ALL_PROXY={proxy}"} << true;
    QTest::newRow("all_proxy") << QStringList{"all_proxy={proxy}"} << true;
    QTest::newRow("unusable HTTPS_PROXY falls back to ALL_PROXY")
        << QStringList{"HTTPS_PROXY=::nonsense", "ALL_PROXY={proxy}"} << true;
    QTest::newRow("HTTP_PROXY is for http only") << QStringList{"HTTP_PROXY={proxy}"} << false;
    QTest::newRow("without a scheme") << QStringList{"HTTPS_PROXY={hostport}"} << true;
    QTest::newRow("NO_PROXY address") << QStringList{"HTTPS_PROXY={proxy}", "NO_PROXY=example.com, 127.0.0.1"}
                                      << false;
    QTest::newRow("NO_PROXY range") << QStringList{"HTTPS_PROXY={proxy}", "NO_PROXY=127.0.0.0/8"} << false;
    QTest::newRow("NO_PROXY star") << QStringList{"HTTPS_PROXY={proxy}", "NO_PROXY=*"} << false;
    QTest::newRow("NO_PROXY other host") << QStringList{"HTTPS_PROXY={proxy}", "NO_PROXY=localhost,.example"}
                                         << true;
    QTest::newRow("no_proxy") << QStringList{"HTTPS_PROXY={proxy}", "no_proxy=127.0.0.1"} << false;
    QTest::newRow("empty NO_PROXY hides no_proxy")
        << QStringList{"HTTPS_PROXY={proxy}", "NO_PROXY=", "no_proxy=127.0.0.1"} << true;
    QTest::newRow("REQUEST_METHOD turns proxies off") << QStringList{"HTTPS_PROXY={proxy}", "REQUEST_METHOD=GET"}
                                                      << false;
    QTest::newRow("REQUEST_METHOD even when empty") << QStringList{"ALL_PROXY={proxy}", "REQUEST_METHOD="} << false;
}

void TestFetchProxy::choice()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, proxied);
    HelperRun run;
    for (QString entry : environment) {
        entry.replace(QStringLiteral("{proxy}"), m_proxy.url())
            .replace(QStringLiteral("{hostport}"), m_proxy.url().mid(int(qstrlen("http://"))));
        const int equals = entry.indexOf(QLatin1Char('='));
        run.environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    run.arguments = QStringList{"--url", m_server.url(QStringLiteral("/status/200"))};
    const int requestsBefore = m_server.requests().size();
    const QByteArray logBefore = m_proxy.log();
    const HelperResult result = run.run();
    QCOMPARE(result.err, QByteArray("status: 200\n"));
    QCOMPARE(result.out, QByteArray("body of 200"));
    QCOMPARE(m_server.requests().size(), requestsBefore + 1);
    const QByteArray connect = "CONNECT 127.0.0.1:" + QByteArray::number(m_server.port());
    QCOMPARE(m_proxy.log().mid(logBefore.size()).contains(connect), proxied);
}

void TestFetchProxy::plainHttpThroughTheProxy()
{
    TestServer plain;
    QVERIFY(plain.start());
    HelperRun run;
    run.environment.insert(QStringLiteral("http_proxy"), m_proxy.url());
    run.arguments = QStringList{"--url", plain.url(QStringLiteral("/status/200"))};
    const HelperResult result = run.run();
    QCOMPARE(result.err, QByteArray("status: 200\n"));
    QVERIFY(m_proxy.log().contains("GET " + plain.url(QStringLiteral("/status/200")).toUtf8()));
}

void TestFetchProxy::failingProxy()
{
    HelperRun run;
    run.environment.insert(QStringLiteral("HTTPS_PROXY"), QStringLiteral("http://127.0.0.1:1"));
    const QString url = m_server.url(QStringLiteral("/echo"));
    run.arguments = QStringList{"--url", url};
    const HelperResult result = run.run();
    QCOMPARE(result.err, "error sending request for url (" + url.toUtf8() + ")\n");
    QCOMPARE(result.exitCode, 1);
}

VANTEL_TEST_CORE_MAIN(TestFetchProxy)
#include "tst_fetchproxy.moc"
