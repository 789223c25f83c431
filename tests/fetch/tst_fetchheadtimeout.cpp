#include "fetchfixture.h"

#include <QtTest>
#include <testmain.h>

namespace {
// Lateness allowed past the deadline on a busy two-core machine (process
// start and the TLS handshake included); the server's own end lies beyond.
constexpr int kLateMarginMs = 10000;
constexpr int kRunLimitMs = 90000;
} // namespace

// The program's own wait for the head, at its real length: a server that
// answers after 50 seconds is given up after 45. Runs beside the other tests.
class TestFetchHeadTimeout : public QObject
{
    Q_OBJECT

private slots:
    void headAfterFiftySeconds();
};

void TestFetchHeadTimeout::headAfterFiftySeconds()
{
    QString url;
    const HelperResult result = fetchFromFreshServer(QStringLiteral("/slowhead?delay=50"), kRunLimitMs, &url);
    QVERIFY(result.finished);
    QCOMPARE(result.err, "error sending request for url (" + url.toUtf8() + ")\n");
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QVERIFY2(result.elapsedMs >= 45000 && result.elapsedMs <= 45000 + kLateMarginMs,
             qPrintable(QString::number(result.elapsedMs)));
}

VANTEL_TEST_CORE_MAIN(TestFetchHeadTimeout)
#include "tst_fetchheadtimeout.moc"
