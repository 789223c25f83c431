#include "fetchfixture.h"
#include "performfetch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <testmain.h>

using namespace std::chrono_literals;

// performFetch called directly, with short waits in place of the installed
// 45 seconds, so that the two deadlines can be checked quickly.
class TestPerformFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deadlines_data();
    void deadlines();
    void defaultSettingsTrustOnlyTheBuiltInRoots();

private:
    FetchSettings shortWaits() const;

    TestCertificates m_certificates;
    TestServer m_server;
    std::string m_testRoot;
};

void TestPerformFetch::initTestCase()
{
    for (const char *name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        qunsetenv(name);
    QFile root(QStringLiteral(VANTEL_FETCH_TEST_CA_DIR "/ca.pem"));
    QVERIFY(root.open(QIODevice::ReadOnly));
    m_testRoot = root.readAll().toStdString();
    QVERIFY(m_certificates.create());
    QVERIFY(m_server.start(&m_certificates));
}

FetchSettings TestPerformFetch::shortWaits() const
{
    FetchSettings settings;
    settings.headTimeout = 1500ms;
    settings.bodyTimeout = 1500ms;
    settings.extraRootsPem = m_testRoot;
    return settings;
}

void TestPerformFetch::deadlines_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error"); // "{url}" is the request's URL; empty: a response
    QTest::addColumn<int>("minimumMs");
    QTest::addColumn<int>("maximumMs");

    QTest::newRow("head too late") << "/slowhead?delay=6" << "error sending request for url ({url})" << 1450 << 3000;
    QTest::newRow("redirects count into the head's wait")
        << "/to?url=/slowhead%3Fdelay%3D6" << "error sending request for url ({url})" << 1450 << 3000;
    QTest::newRow("body too slow") << "/trickle?seconds=6" << "error decoding response body" << 1450 << 3000;
    QTest::newRow("body just in time") << "/trickle?seconds=1" << QString() << 900 << 1450;
}

void TestPerformFetch::deadlines()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    QFETCH(int, minimumMs);
    QFETCH(int, maximumMs);
    FetchRequest request;
    request.url = m_server.url(path).toStdString();
    QElapsedTimer clock;
    clock.start();
    const FetchOutcome outcome = performFetch(request, shortWaits());
    const qint64 elapsed = clock.elapsed();
    if (error.isEmpty()) {
        QVERIFY(std::holds_alternative<FetchResponse>(outcome));
        QCOMPARE(std::get<FetchResponse>(outcome).body, std::string("."));
    } else {
        QVERIFY(std::holds_alternative<FetchError>(outcome));
        error.replace(QStringLiteral("{url}"), QString::fromStdString(request.url));
        QCOMPARE(QString::fromStdString(std::get<FetchError>(outcome).text), error);
    }
    QVERIFY2(elapsed >= minimumMs && elapsed <= maximumMs, qPrintable(QString::number(elapsed)));
}

void TestPerformFetch::defaultSettingsTrustOnlyTheBuiltInRoots()
{
    FetchRequest request;
    request.url = m_server.url(QStringLiteral("/echo")).toStdString();
    const FetchOutcome outcome = performFetch(request);
    QVERIFY(std::holds_alternative<FetchError>(outcome));
    QCOMPARE(std::get<FetchError>(outcome).text, "error sending request for url (" + request.url + ")");
}

VANTEL_TEST_CORE_MAIN(TestPerformFetch)
#include "tst_performfetch.moc"
