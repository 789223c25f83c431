#include "fetchfixture.h"

#include <QtTest>
#include <testmain.h>

namespace {
// Lateness allowed past the deadline on a busy two-core machine (process
// start and the TLS handshake included); the server's own end lies beyond.
constexpr int kLateMarginMs = 10000;
constexpr int kRunLimitMs = 90000;
} // namespace

// The program's own wait for the body, at its real length: a head at once and
// a body trickling over 60 seconds is given up 45 seconds after the head.
// Runs beside the other tests.
class TestFetchBodyTimeout : public QObject
{
    Q_OBJECT

private slots:
    void bodyOverSixtySeconds();
};

void TestFetchBodyTimeout::bodyOverSixtySeconds()
{
    QString url;
    const HelperResult result = fetchFromFreshServer(QStringLiteral("/trickle?seconds=60"), kRunLimitMs, &url);
    QVERIFY(result.finished);
    QCOMPARE(result.err, QByteArray("error decoding response body\n"));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    // The head comes at once, so the run lasts the body's 45 seconds.
    QVERIFY2(result.elapsedMs >= 45000 && result.elapsedMs <= 45000 + kLateMarginMs,
             qPrintable(QString::number(result.elapsedMs)));
}

VANTEL_TEST_CORE_MAIN(TestFetchBodyTimeout)
#include "tst_fetchbodytimeout.moc"
