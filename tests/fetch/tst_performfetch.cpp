#include "fetchfixture.h"
#include "performfetch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <testmain.h>

// performFetch called directly, with short waits in place of the installed
// 45 seconds, so that the two deadlines can be checked quickly. A deadline
// must not end a fetch early; how late it may end depends on the machine's
// load, so the upper bound only catches a deadline that is not kept at all.
namespace {
constexpr int kWaitMs = 1500;
// Lateness allowed past a deadline on a busy two-core machine.
constexpr int kLateMarginMs = 4000;
// Timer granularity: a wait may end a few milliseconds short.
constexpr int kEarlyToleranceMs = 50;
} // namespace

class TestPerformFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deadlines_data();
    void deadlines();
    void defaultSettingsTrustOnlyTheBuiltInRoots();

private:
    FetchSettings shortWaits(int headMs, int bodyMs) const;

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

FetchSettings TestPerformFetch::shortWaits(int headMs, int bodyMs) const
{
    FetchSettings settings;
    settings.headTimeout = std::chrono::milliseconds(headMs);
    settings.bodyTimeout = std::chrono::milliseconds(bodyMs);
    settings.extraRootsPem = m_testRoot;
    return settings;
}

void TestPerformFetch::deadlines_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("headMs");
    QTest::addColumn<int>("bodyMs");
    QTest::addColumn<QString>("error"); // "{url}" is the request's URL; empty: a response
    QTest::addColumn<QByteArray>("body"); // of a response
    QTest::addColumn<int>("minimumMs"); // what must have passed before the fetch ends

    // The servers' own delays (10 s) lie beyond every deadline and margin,
    // so a deadline that is not kept shows as a response.
    QTest::newRow("head too late") << "/slowhead?delay=10" << kWaitMs << kWaitMs
                                   << "error sending request for url ({url})" << QByteArray() << kWaitMs;
    QTest::newRow("redirects count into the head's wait")
        << "/to?url=/slowhead%3Fdelay%3D10" << kWaitMs << kWaitMs << "error sending request for url ({url})"
        << QByteArray() << kWaitMs;
    // The body's wait starts with the head, which comes at once.
    QTest::newRow("body too slow") << "/trickle?seconds=10" << kWaitMs << kWaitMs << "error decoding response body"
                                   << QByteArray() << kWaitMs;
    // A body that takes longer than the head's wait but well within its own.
    QTest::newRow("body in time") << "/trickle?seconds=2" << kWaitMs << 3 * kWaitMs << QString() << QByteArray("..")
                                  << 2000;
}

void TestPerformFetch::deadlines()
{
    QFETCH(QString, path);
    QFETCH(int, headMs);
    QFETCH(int, bodyMs);
    QFETCH(QString, error);
    QFETCH(QByteArray, body);
    QFETCH(int, minimumMs);
    FetchRequest request;
    request.url = m_server.url(path).toStdString();
    QElapsedTimer clock;
    clock.start();
    const FetchOutcome outcome = performFetch(request, shortWaits(headMs, bodyMs));
    const qint64 elapsed = clock.elapsed();
    if (error.isEmpty()) {
        QVERIFY(std::holds_alternative<FetchResponse>(outcome));
        QCOMPARE(std::get<FetchResponse>(outcome).body, body.toStdString());
    } else {
        QVERIFY(std::holds_alternative<FetchError>(outcome));
        error.replace(QStringLiteral("{url}"), QString::fromStdString(request.url));
        QCOMPARE(QString::fromStdString(std::get<FetchError>(outcome).text), error);
    }
    // No fetch outlasts the head's wait and then the body's.
    QVERIFY2(elapsed >= minimumMs - kEarlyToleranceMs && elapsed <= headMs + bodyMs + kLateMarginMs,
             qPrintable(QString::number(elapsed)));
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
