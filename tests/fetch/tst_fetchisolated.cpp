#include "fetchfixture.h"

#include <QtTest>
#include <testmain.h>

// URLs that name outside hosts: the helper runs in a private network
// namespace, where nothing can leave, and only its error text is looked at.
// The text shows the URL as the helper parsed and serialised it.
class TestFetchIsolated : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void errorText_data();
    void errorText();
};

void TestFetchIsolated::initTestCase()
{
    if (!isolatedNetworkAvailable())
        QSKIP("no private network namespace here (unshare -n needs root); outside hosts are never contacted");
}

void TestFetchIsolated::errorText_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("err");

    const QStringList none;
    QTest::newRow("unknown host") << "https://service.invalid/api/v2/login" << none
                                  << QByteArray("error sending request for url (https://service.invalid/api/v2/login)\n");
    QTest::newRow("credentials dropped, query and fragment kept")
        << "https://rider:s%20cret@example.com/x?y=1#z" << none
        << QByteArray("error sending request for url (https://example.com/x?y=1#z)\n");
    QTest::newRow("user name alone dropped") << "https://rider@example.com/" << none
                                             << QByteArray("error sending request for url (https://example.com/)\n");
    QTest::newRow("case, default port and dot segments")
        << "HTTPS://Example.COM:443/a/./b/../c" << none
        << QByteArray("error sending request for url (https://example.com/a/c)\n");
    QTest::newRow("other port kept") << "http://example.com:8080" << none
                                     << QByteArray("error sending request for url (http://example.com:8080/)\n");
    QTest::newRow("IDNA host") << QString::fromUtf8("https://B\xc3\xbc" "cher.example/") << none
                               << QByteArray("error sending request for url (https://xn--bcher-kva.example/)\n");
    QTest::newRow("non-ASCII path and query")
        << QString::fromUtf8("https://example.com/\xc3\xa4 b?\xc3\xb6=1") << none
        << QByteArray("error sending request for url (https://example.com/%C3%A4%20b?%C3%B6=1)\n");
    QTest::newRow("backslash and missing slashes") << "https:example.com\\path" << none
                                                   << QByteArray("error sending request for url (https://example.com/path)\n");
    QTest::newRow("outer blanks") << "  https://example.com/  " << none
                                  << QByteArray("error sending request for url (https://example.com/)\n");
    QTest::newRow("IPv4 in hex") << "https://0x7f.1/" << none
                                 << QByteArray("error sending request for url (https://127.0.0.1/)\n");
    QTest::newRow("IPv6 compressed") << "https://[0:0::0:1]:8443/" << none
                                     << QByteArray("error sending request for url (https://[::1]:8443/)\n");
    QTest::newRow("port out of range") << "https://example.com:65536/" << none << QByteArray("builder error\n");
    QTest::newRow("blank in the host") << "https://exa mple.com/" << none << QByteArray("builder error\n");
    QTest::newRow("forbidden host code point") << "https://exa<mple.com/" << none << QByteArray("builder error\n");
    QTest::newRow("ftp") << "ftp://example.com/file" << none
                         << QByteArray("builder error for url (ftp://example.com/file)\n");
    QTest::newRow("mailto") << "mailto:rider@example.com" << none
                            << QByteArray("builder error for url (mailto:rider@example.com)\n");
    QTest::newRow("proxy that cannot be reached")
        << "https://example.com/" << QStringList{"HTTPS_PROXY=http://proxy.example:3128"}
        << QByteArray("error sending request for url (https://example.com/)\n");
}

void TestFetchIsolated::errorText()
{
    QFETCH(QString, url);
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, err);
    for (const QString &program : {testHelperPath(), installedHelperPath()}) {
        HelperRun run;
        run.program = program;
        run.isolatedNetwork = true;
        run.arguments = QStringList{"--url", url};
        for (const QString &entry : environment)
            run.environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        const HelperResult result = run.run();
        QVERIFY(result.finished);
        QCOMPARE(result.err, err);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray());
    }
}

VANTEL_TEST_CORE_MAIN(TestFetchIsolated)
#include "tst_fetchisolated.moc"
