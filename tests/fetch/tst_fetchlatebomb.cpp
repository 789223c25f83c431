#include "fetchfixture.h"

#include <QtTest>
#include <testmain.h>

// The body's wait holds while a body is decoded: the head at once, then 44
// seconds later a gzip body of 4 MB inflating to 4 GiB. Runs beside the
// other tests.
class TestFetchLateBomb : public QObject
{
    Q_OBJECT

private slots:
    void bombJustBeforeTheDeadline();
};

void TestFetchLateBomb::bombJustBeforeTheDeadline()
{
    TestCertificates certificates;
    TestServer server;
    QVERIFY(certificates.create());
    QVERIFY(server.start(&certificates));
    HelperRun run;
    run.arguments = QStringList{QStringLiteral("--url"), server.url(QStringLiteral("/bomb?mib=4096&delay=44"))};
    run.measured = true;
    run.timeoutMs = 90000;
    const HelperResult result = run.run();
    QVERIFY2(result.finished, qPrintable(QStringLiteral("signal %1").arg(result.signal)));
    QCOMPARE(result.err, QByteArray("error decoding response body\n"));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    // Over within a second of the 45 seconds after the head, however much
    // of the body there is left to decode.
    QVERIFY2(result.elapsedMs >= 44000 && result.elapsedMs < 47000, qPrintable(QString::number(result.elapsedMs)));
    if (!kAddressSanitizer)
        QVERIFY2(result.peakRssKiB > 0 && result.peakRssKiB < kHelperPeakRssLimitKiB,
                 qPrintable(QString::number(result.peakRssKiB)));
}

VANTEL_TEST_CORE_MAIN(TestFetchLateBomb)
#include "tst_fetchlatebomb.moc"
