/*
 * Checks the cookie jar: one data-driven test stores a single Set-Cookie value received from one
 * URL and compares the Cookie header it offers to another, and a second test checks replacement,
 * removal, expiry and the order of the header.
 */
#include "cookiejar.h"
#include "url.h"

#include <QtTest>
#include <testmain.h>

namespace {

// Fixed clock, so Max-Age and Expires give the same answer on every run.
constexpr std::time_t kNow = 1700000000;

// Every URL given here is expected to parse.
url::Url at(const char *text)
{
    return url::parse(text).value();
}

} // namespace

// The run's cookie jar: which Set-Cookie fields it keeps and where it offers
// them again on later requests of the same run (redirects).
class TestCookieJar : public QObject
{
    Q_OBJECT

private slots:
    void offered_data();
    void offered();
    void replacedAndRemoved();
};

void TestCookieJar::offered_data()
{
    QTest::addColumn<QString>("setCookie");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("target");
    // The expected Cookie header; an empty one means nothing is offered.
    QTest::addColumn<QString>("header");

    QTest::newRow("same host") << "s=1" << "https://a.example/x" << "https://a.example/y" << "s=1";
    QTest::newRow("host-only, not to subdomains") << "s=1" << "https://a.example/" << "https://b.a.example/" << "";
    QTest::newRow("domain attribute covers subdomains") << "s=1; Domain=.a.example" << "https://a.example/"
                                                        << "https://b.a.example/" << "s=1";
    QTest::newRow("foreign domain refused") << "s=1; Domain=other.example" << "https://a.example/"
                                            << "https://other.example/" << "";
    QTest::newRow("domain of a sibling refused") << "s=1; Domain=b.example" << "https://a.example/"
                                                 << "https://b.example/" << "";
    QTest::newRow("default path is the directory") << "s=1" << "https://a.example/api/v2/login"
                                                   << "https://a.example/api/v2/ride" << "s=1";
    QTest::newRow("outside the default path") << "s=1" << "https://a.example/api/v2/login" << "https://a.example/web"
                                              << "";
    QTest::newRow("path prefix needs a slash") << "s=1; Path=/api" << "https://a.example/"
                                               << "https://a.example/apix" << "";
    QTest::newRow("path prefix") << "s=1; Path=/api" << "https://a.example/" << "https://a.example/api/v2" << "s=1";
    QTest::newRow("secure not over http") << "s=1; Secure" << "https://a.example/" << "http://a.example/" << "";
    QTest::newRow("expired at once") << "s=1; Max-Age=0" << "https://a.example/" << "https://a.example/" << "";
    QTest::newRow("expires in the past") << "s=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT" << "https://a.example/"
                                         << "https://a.example/" << "";
    QTest::newRow("max-age wins over expires") << "s=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT"
                                               << "https://a.example/" << "https://a.example/" << "s=1";
    QTest::newRow("no equals sign ignored") << "lonely" << "https://a.example/" << "https://a.example/" << "";
    // Split into two literals so the hex escape stops after 01 instead of taking the following b
    // as a third digit.
    QTest::newRow("control byte ignored") << "s=a\x01" "b" << "https://a.example/" << "https://a.example/" << "";
    QTest::newRow("address host exact only") << "s=1; Domain=0.0.1" << "https://10.0.0.1/" << "https://10.0.0.1/"
                                             << "";
}

void TestCookieJar::offered()
{
    QFETCH(QString, setCookie);
    QFETCH(QString, from);
    QFETCH(QString, target);
    QFETCH(QString, header);
    CookieJar jar;
    jar.store(setCookie.toStdString(), at(from.toUtf8().constData()), kNow);
    QCOMPARE(QString::fromStdString(jar.cookieHeader(at(target.toUtf8().constData()), kNow)), header);
}

void TestCookieJar::replacedAndRemoved()
{
    CookieJar jar;
    const url::Url site = at("https://a.example/api/login");
    jar.store("first=1; Path=/", site, kNow);
    jar.store("deep=2; Path=/api", site, kNow);
    // Same name and path: the value is replaced, yet the cookie keeps its first-set place in the
    // order.
    jar.store("first=changed; Path=/", site, kNow);
    // Longer paths first, then in the order the cookies were first set.
    QCOMPARE(jar.cookieHeader(at("https://a.example/api/x"), kNow), std::string("deep=2; first=changed"));
    // A negative Max-Age removes the stored cookie with that name and path.
    jar.store("deep=; Path=/api; Max-Age=-1", site, kNow);
    QCOMPARE(jar.cookieHeader(at("https://a.example/api/x"), kNow), std::string("first=changed"));
    jar.store("soon=1; Max-Age=10", site, kNow);
    // Max-Age=10 runs out at kNow + 10, so one second later only the cookie without an expiry is
    // still offered.
    QCOMPARE(jar.cookieHeader(at("https://a.example/api/x"), kNow + 11), std::string("first=changed"));
}

VANTEL_TEST_CORE_MAIN(TestCookieJar)
#include "tst_cookiejar.moc"
