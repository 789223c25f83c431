/*
 * Checks which proxy ProxySelection picks for a target URL, or none for a direct connection, given
 * a set of environment-style variables. The variables come through a lookup callback rather than
 * the process environment. Each data row gives NAME=value entries, a target URL and the expected
 * proxy string, which is empty for direct. chosen builds a map from the entries and passes
 * ProxySelection a lambda that reads from it. It then compares proxyFor on the parsed target with
 * the expected string.
 */
#include "proxyselection.h"
#include "url.h"

#include <QtTest>
#include <testmain.h>

// The proxy for a request URL from a given set of variables.
class TestProxySelection : public QObject
{
    Q_OBJECT

private slots:
    void chosen_data();
    void chosen();
};

void TestProxySelection::chosen_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("proxy"); // empty: direct

    QTest::newRow("https") << QStringList{"HTTPS_PROXY=http://p:3128"} << "https://a.example/" << "http://p:3128/";
    // HTTPS_PROXY is set as well, so this row shows that an http target uses only HTTP_PROXY.
    QTest::newRow("http") << QStringList{"HTTP_PROXY=http://p:3128", "HTTPS_PROXY=http://q:1"} << "http://a.example/"
                          << "http://p:3128/";
    QTest::newRow("scheme added") << QStringList{"https_proxy=p:8080"} << "https://a.example/" << "http://p:8080/";
    QTest::newRow("socks") << QStringList{"ALL_PROXY=socks5h://p:1080"} << "https://a.example/" << "socks5h://p:1080";
    QTest::newRow("unknown proxy scheme unusable") << QStringList{"HTTPS_PROXY=ftp://p/", "ALL_PROXY=http://q/"}
                                                   << "https://a.example/" << "http://q/";
    QTest::newRow("empty specific falls back to all") << QStringList{"HTTPS_PROXY=", "ALL_PROXY=http://q/"}
                                                      << "https://a.example/" << "http://q/";
    QTest::newRow("lower case hidden by upper case") << QStringList{"ALL_PROXY=", "all_proxy=http://q/"}
                                                     << "https://a.example/" << "";
    QTest::newRow("no_proxy suffix") << QStringList{"HTTPS_PROXY=http://p/", "no_proxy=example"}
                                     << "https://a.example/" << "";
    QTest::newRow("no_proxy leading dot") << QStringList{"HTTPS_PROXY=http://p/", "NO_PROXY=.a.example"}
                                          << "https://a.example/" << "";
    // NO_PROXY matches whole labels only, so "ample" does not exclude "a.example".
    QTest::newRow("no_proxy not a part of a label") << QStringList{"HTTPS_PROXY=http://p/", "NO_PROXY=ample"}
                                                    << "https://a.example/" << "http://p/";
    QTest::newRow("no_proxy IPv6") << QStringList{"HTTPS_PROXY=http://p/", "NO_PROXY=[::1]"} << "https://[::1]:8/"
                                   << "";
    QTest::newRow("no_proxy IPv6 range") << QStringList{"HTTPS_PROXY=http://p/", "NO_PROXY=fd00::/8"}
                                         << "https://[fd12::1]/" << "";
    QTest::newRow("no_proxy range miss") << QStringList{"HTTPS_PROXY=http://p/", "NO_PROXY=10.0.0.0/8"}
                                         << "https://11.0.0.1/" << "http://p/";
    QTest::newRow("no_proxy name does not match an address")
        << QStringList{"HTTPS_PROXY=http://p/", "NO_PROXY=0.0.1"} << "https://10.0.0.1/" << "http://p/";
    QTest::newRow("REQUEST_METHOD") << QStringList{"HTTPS_PROXY=http://p/", "REQUEST_METHOD=POST"}
                                    << "https://a.example/" << "";
}

void TestProxySelection::chosen()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, target);
    QFETCH(QString, proxy);
    std::map<std::string, std::string> values;
    for (const QString &entry : environment)
        values[entry.section(QLatin1Char('='), 0, 0).toStdString()] = entry.section(QLatin1Char('='), 1).toStdString();
    // Unset names return nullptr. The c_str pointers point into map nodes, which stay put while
    // values lives, and values outlives selection in this scope.
    const ProxySelection selection([&](const char *name) -> const char * {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    });
    QCOMPARE(QString::fromStdString(selection.proxyFor(url::parse(target.toStdString()).value())), proxy);
}

VANTEL_TEST_CORE_MAIN(TestProxySelection)
#include "tst_proxyselection.moc"
