#include "fetchfixture.h"

#include <QtTest>
#include <testmain.h>

// Certificate checks of both programs: only the built-in roots (and, in the
// test variant, the throwaway CA) are trusted, and nothing widens that.
class TestFetchTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refused_data();
    void refused();
    void trustedByTheTestVariantOnly();
    void sessionSecretsNeverWritten();

private:
    TestCertificates m_certificates;
};

void TestFetchTls::initTestCase()
{
    QVERIFY(m_certificates.create());
}

void TestFetchTls::refused_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caFileVariable"); // pointed at the test CA

    for (const auto &[name, program] : {std::pair{"test variant", testHelperPath()},
                                        std::pair{"installed", installedHelperPath()}}) {
        QTest::addRow("%s, self-signed", name) << program << int(TestCertificates::SelfSigned) << QString();
        QTest::addRow("%s, wrong host name", name) << program << int(TestCertificates::WrongName) << QString();
    }
    const QString installed = installedHelperPath();
    QTest::newRow("installed, test CA") << installed << int(TestCertificates::Good) << QString();
    for (const char *variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"})
        QTest::addRow("installed, test CA named in %s", variable)
            << installed << int(TestCertificates::Good) << QString::fromLatin1(variable);
}

void TestFetchTls::refused()
{
    QFETCH(QString, program);
    QFETCH(int, kind);
    QFETCH(QString, caFileVariable);
    TestServer server;
    QVERIFY(server.start(&m_certificates, TestCertificates::Kind(kind)));
    HelperRun run;
    run.program = program;
    run.arguments = QStringList{"--url", server.url(QStringLiteral("/echo"))};
    if (!caFileVariable.isEmpty()) {
        const QString caDir = QStringLiteral(VANTEL_FETCH_TEST_CA_DIR);
        run.environment.insert(caFileVariable, caFileVariable == QLatin1String("SSL_CERT_DIR")
                                                   ? caDir
                                                   : caDir + QStringLiteral("/ca.pem"));
    }
    const HelperResult result = run.run();
    QVERIFY(result.finished);
    QCOMPARE(result.err, "error sending request for url (" + server.url(QStringLiteral("/echo")).toUtf8() + ")\n");
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(server.requests().size(), 0);
}

void TestFetchTls::trustedByTheTestVariantOnly()
{
    TestServer server;
    QVERIFY(server.start(&m_certificates, TestCertificates::Good));
    HelperRun run;
    run.arguments = QStringList{"--url", server.url(QStringLiteral("/status/200"))};
    const HelperResult result = run.run();
    QCOMPARE(result.err, QByteArray("status: 200\n"));
    QCOMPARE(result.out, QByteArray("body of 200"));
}

void TestFetchTls::sessionSecretsNeverWritten()
{
    // The TLS library's key log would put the secrets of the session (and so
    // its cookie) into a file named by the environment.
    TestServer server;
    QVERIFY(server.start(&m_certificates, TestCertificates::Good));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyLog = dir.filePath(QStringLiteral("keys.log"));
    HelperRun run;
    run.arguments = QStringList{"--url", server.url(QStringLiteral("/status/200"))};
    run.environment.insert(QStringLiteral("SSLKEYLOGFILE"), keyLog);
    const HelperResult result = run.run();
    QCOMPARE(result.err, QByteArray("status: 200\n"));
    QVERIFY2(!QFileInfo::exists(keyLog), "TLS secrets were written to a file");
}

VANTEL_TEST_CORE_MAIN(TestFetchTls)
#include "tst_fetchtls.moc"
