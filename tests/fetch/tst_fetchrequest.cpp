#include "fetchfixture.h"

#include <QtTest>
#include <testmain.h>

namespace {

const QByteArray kDefaults = "user-agent: harbour-vantel/0.1 (MeeGo Harmattan)\r\n"
                             "accept: */*\r\n"
                             "accept-encoding: gzip\r\n";

QByteArray head(const QList<QByteArray> &requests, int index)
{
    if (index >= requests.size())
        return QByteArray();
    const QByteArray &raw = requests.at(index);
    return raw.left(raw.indexOf("\r\n\r\n") + 4);
}

QByteArray bodyOf(const QByteArray &raw)
{
    return raw.mid(raw.indexOf("\r\n\r\n") + 4);
}

} // namespace

// The test helper against a TLS server on loopback: the exact bytes that
// reach the server, and what the helper reports on its streams.
class TestFetchRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void wire_data();
    void wire();
    void largeBodyGoesWithoutExpect();
    void report_data();
    void report();
    void redirectCookiesTravelButAreNotReported();
    void redirectChangesMethod_data();
    void redirectChangesMethod();
    void headRequestWithBodyOverRedirect();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void credentialsLeaveTheErrorText();
    void closedStandardOutputByReader();
    void closedStandardStreamsAtStart_data();
    void closedStandardStreamsAtStart();

private:
    QString placeholders(QString text) const;
    QByteArray placeholders(QByteArray text) const;

    TestCertificates m_certificates;
    std::unique_ptr<TestServer> m_server;
};

void TestFetchRequest::initTestCase()
{
    QVERIFY(m_certificates.create());
}

void TestFetchRequest::init()
{
    // Each case reads only the requests it caused.
    if (m_server && m_server->isRunning()) {
        m_server->clearRequests();
        return;
    }
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start(&m_certificates));
}

QString TestFetchRequest::placeholders(QString text) const
{
    return text.replace(QStringLiteral("{base}"), m_server->url(QString()))
        .replace(QStringLiteral("{port}"), QString::number(m_server->port()));
}

QByteArray TestFetchRequest::placeholders(QByteArray text) const
{
    return placeholders(QString::fromUtf8(text)).toUtf8();
}

void TestFetchRequest::wire_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environmentHeaders");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray host = "host: 127.0.0.1:{port}\r\n\r\n";
    QTest::newRow("defaults only") << QStringList{"--url", "{base}/echo"} << QString() << QByteArray()
                                   << "GET /echo HTTP/1.1\r\n" + kDefaults + host;
    QTest::newRow("method case kept") << QStringList{"--method", "get", "--url", "{base}/echo?q=1"} << QString()
                                      << QByteArray() << "get /echo?q=1 HTTP/1.1\r\n" + kDefaults + host;
    QTest::newRow("caller's accept and user agent replace the defaults")
        << QStringList{"--url", "{base}/echo", "--header", "Accept: application/json", "--header",
                       "User-Agent: tester/2"}
        << QString() << QByteArray()
        << "GET /echo HTTP/1.1\r\naccept: application/json\r\nuser-agent: tester/2\r\naccept-encoding: gzip\r\n"
               + host;
    QTest::newRow("real content length, names in lower case")
        << QStringList{"--method", "POST", "--url", "{base}/echo", "--header", "Content-Type: application/json",
                       "--header", "Content-Length: 99", "--header", "X-Mixed-CASE: Value"}
        << QString() << QByteArray("{\"a\":1}")
        << "POST /echo HTTP/1.1\r\ncontent-type: application/json\r\nx-mixed-case: Value\r\n" + kDefaults
               + "content-length: 7\r\n" + host + "{\"a\":1}";
    QTest::newRow("no default content type for a bare body")
        << QStringList{"--method", "PUT", "--url", "{base}/echo"} << QString() << QByteArray("track")
        << "PUT /echo HTTP/1.1\r\n" + kDefaults + "content-length: 5\r\n" + host + "track";
    QTest::newRow("empty input: no body") << QStringList{"--method", "POST", "--url", "{base}/echo"} << QString()
                                          << QByteArray() << "POST /echo HTTP/1.1\r\n" + kDefaults + host;
    QTest::newRow("get carries a body") << QStringList{"--url", "{base}/echo"} << QString() << QByteArray("x")
                                        << "GET /echo HTTP/1.1\r\n" + kDefaults + "content-length: 1\r\n" + host
                                               + "x";
    QTest::newRow("credentials become basic auth")
        << QStringList{"--url", "https://us%20er:pa%20ss%3A@127.0.0.1:{port}/echo"} << QString() << QByteArray()
        << "GET /echo HTTP/1.1\r\nauthorization: Basic " + QByteArray("us er:pa ss:").toBase64() + "\r\n"
               + kDefaults + host;
    QTest::newRow("user name alone") << QStringList{"--url", "https://user@127.0.0.1:{port}/echo"} << QString()
                                     << QByteArray()
                                     << "GET /echo HTTP/1.1\r\nauthorization: Basic dXNlcjo=\r\n" + kDefaults + host;
    QTest::newRow("environment headers after arguments, repeats kept")
        << QStringList{"--url", "{base}/echo", "--header", "X-A: 1", "--header", "X-A: 2"}
        << QStringLiteral("Cookie: session=abc\n\nX-Third: 3\r") << QByteArray()
        << "GET /echo HTTP/1.1\r\nx-a: 1\r\nx-a: 2\r\ncookie: session=abc\r\nx-third: 3\r\n" + kDefaults + host;
    QTest::newRow("empty value and latin bytes sent as given")
        << QStringList{"--url", "{base}/echo", "--header", "X-Empty:", "--header", "X-Name: caf\u00e9"} << QString()
        << QByteArray() << "GET /echo HTTP/1.1\r\nx-empty:\r\nx-name: caf\xc3\xa9\r\n" + kDefaults + host;
    QTest::newRow("caller's encoding offer and host")
        << QStringList{"--url", "{base}/echo", "--header", "Accept-Encoding: identity", "--header",
                       "Host: service.example"}
        << QString() << QByteArray()
        << QByteArray("GET /echo HTTP/1.1\r\naccept-encoding: identity\r\nhost: service.example\r\n"
                      "user-agent: harbour-vantel/0.1 (MeeGo Harmattan)\r\naccept: */*\r\n\r\n");
    QTest::newRow("localhost by name")
        << QStringList{"--url", "https://localhost:{port}/echo"} << QString() << QByteArray()
        << "GET /echo HTTP/1.1\r\n" + kDefaults + "host: localhost:{port}\r\n\r\n";
}

void TestFetchRequest::wire()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environmentHeaders);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    HelperRun run;
    for (const QString &argument : arguments)
        run.arguments << placeholders(argument);
    if (!environmentHeaders.isNull())
        run.environment.insert(QStringLiteral("VANTEL_FETCH_HEADERS"), environmentHeaders);
    run.input = input;
    const HelperResult result = run.run();
    QVERIFY(result.finished);
    QCOMPARE(result.err, QByteArray("status: 200\n"));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray("ok"));
    const QList<QByteArray> requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first(), placeholders(expected));
}

void TestFetchRequest::largeBodyGoesWithoutExpect()
{
    // A track upload of a few megabytes: sent at once, in one piece.
    const QByteArray body(3 * 1024 * 1024, 'g');
    HelperRun run;
    run.arguments = QStringList{"--method", "PUT", "--url", m_server->url(QStringLiteral("/echo"))};
    run.input = body;
    const HelperResult result = run.run();
    QCOMPARE(result.err, QByteArray("status: 200\n"));
    const QList<QByteArray> requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(head(requests, 0), placeholders("PUT /echo HTTP/1.1\r\n" + kDefaults + "content-length: 3145728\r\n"
                                             "host: 127.0.0.1:{port}\r\n\r\n"));
    QVERIFY(bodyOf(requests.first()) == body);
}

void TestFetchRequest::report_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("404 with a body") << "/status/404" << 0 << QByteArray("body of 404") << QByteArray("status: 404\n");
    QTest::newRow("500") << "/status/500" << 0 << QByteArray("body of 500") << QByteArray("status: 500\n");
    QTest::newRow("204 without body") << "/status/204" << 0 << QByteArray() << QByteArray("status: 204\n");
    QTest::newRow("two cookies before the status") << "/cookies" << 0 << QByteArray("cookies")
                                                   << QByteArray("cookie: a=b\ncookie: c=d\nstatus: 200\n");
    QTest::newRow("empty and non-ASCII cookies") << "/cookie-odd" << 0 << QByteArray("odd")
                                                 << QByteArray("cookie: \ncookie: last=1\nstatus: 200\n");
    QTest::newRow("gzip decoded") << "/gzip" << 0 << QByteArray("hello, unpacked body") << QByteArray("status: 200\n");
    QTest::newRow("other codings as they came") << "/deflate" << 0 << QByteArray("raw bytes")
                                                << QByteArray("status: 200\n");
    QTest::newRow("damaged gzip") << "/badgzip" << 1 << QByteArray() << QByteArray("error decoding response body\n");
    QTest::newRow("body cut short") << "/shortbody" << 1 << QByteArray()
                                    << QByteArray("request or response body error\n");
    QTest::newRow("closed without answer") << "/hangup" << 1 << QByteArray()
                                           << QByteArray("error sending request for url ({base}/hangup)\n");
    QTest::newRow("ten redirects") << "/redirect/10" << 0 << QByteArray("arrived")
                                   << QByteArray("cookie: final=yes\nstatus: 200\n");
    QTest::newRow("eleven redirects") << "/redirect/11" << 1 << QByteArray()
                                      << QByteArray("error following redirect for url ({base}/redirect/11)\n");
    QTest::newRow("redirect to another scheme") << "/to?url=ftp://127.0.0.1/x" << 1 << QByteArray()
                                                << QByteArray("error following redirect for url ({base}/to?url=ftp://127.0.0.1/x)\n");
    QTest::newRow("redirect to an absolute URL") << "/to?url=https://localhost:{port}/status/201" << 0
                                                 << QByteArray("body of 201") << QByteArray("status: 201\n");
}

void TestFetchRequest::report()
{
    QFETCH(QString, path);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    HelperRun run;
    run.arguments = QStringList{"--url", placeholders(QStringLiteral("{base}") + path)};
    const HelperResult result = run.run();
    QVERIFY(result.finished);
    QCOMPARE(result.err, placeholders(err));
    QCOMPARE(result.out, out);
    QCOMPARE(result.exitCode, exitCode);
}

void TestFetchRequest::redirectCookiesTravelButAreNotReported()
{
    HelperRun run;
    run.arguments = QStringList{"--url", m_server->url(QStringLiteral("/redirect/2")), "--header", "Cookie: mine=1"};
    const HelperResult result = run.run();
    QCOMPARE(result.err, QByteArray("cookie: final=yes\nstatus: 200\n"));
    const QList<QByteArray> requests = m_server->requests();
    QCOMPARE(requests.size(), 3);
    const QByteArray host = placeholders(QByteArray("host: 127.0.0.1:{port}\r\n\r\n"));
    QCOMPARE(head(requests, 0), "GET /redirect/2 HTTP/1.1\r\ncookie: mine=1\r\n" + kDefaults + host);
    QCOMPARE(head(requests, 1), "GET /redirect/1 HTTP/1.1\r\ncookie: mine=1; hop2=1\r\n" + kDefaults + host);
    QCOMPARE(head(requests, 2), "GET /redirect/0 HTTP/1.1\r\ncookie: mine=1; hop2=1; hop1=1\r\n" + kDefaults + host);
}

void TestFetchRequest::redirectChangesMethod_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("secondHop");

    QTest::newRow("303 turns POST into GET without body")
        << "/see-other" << "GET /echo HTTP/1.1\r\nx-keep: 1\r\n" + kDefaults + "host: 127.0.0.1:{port}\r\n\r\n";
    QTest::newRow("307 keeps method and body")
        << "/temporary"
        << "POST /echo HTTP/1.1\r\ncontent-type: application/json\r\nx-keep: 1\r\n" + kDefaults
               + "content-length: 4\r\nhost: 127.0.0.1:{port}\r\n\r\nride";
}

void TestFetchRequest::redirectChangesMethod()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, secondHop);
    HelperRun run;
    run.arguments = QStringList{"--method", "POST", "--url", m_server->url(path), "--header",
                                "Content-Type: application/json", "--header", "X-Keep: 1"};
    run.input = "ride";
    const HelperResult result = run.run();
    QCOMPARE(result.err, QByteArray("status: 200\n"));
    const QList<QByteArray> requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1), placeholders(secondHop));
}

void TestFetchRequest::headRequestWithBodyOverRedirect()
{
    // A HEAD answer announces a body it does not carry; the helper must not wait for it.
    HelperRun run;
    run.arguments = QStringList{"--method", "HEAD", "--url", m_server->url(QStringLiteral("/redirect/1"))};
    run.input = "abc";
    const HelperResult result = run.run();
    QCOMPARE(result.err, QByteArray("cookie: final=yes\nstatus: 200\n"));
    QCOMPARE(result.out, QByteArray());
    QVERIFY(result.elapsedMs < 10000);
    const QList<QByteArray> requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1), placeholders("HEAD /redirect/0 HTTP/1.1\r\n" + kDefaults
                                          + "cookie: hop1=1\r\ncontent-length: 3\r\nhost: 127.0.0.1:{port}\r\n\r\nabc"));
}

void TestFetchRequest::refusedBeforeSending_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("method with a blank") << QStringList{"--method", "GE T", "--url", "{base}/echo"}
                                         << QByteArray("unknown method GE T\n");
    QTest::newRow("empty method") << QStringList{"--url", "{base}/echo", "--method"}
                                  << QByteArray("unknown method \n");
    QTest::newRow("method before url") << QStringList{"--method", "B@D", "--url", "not a url"}
                                       << QByteArray("unknown method B@D\n");
    QTest::newRow("not a url") << QStringList{"--url", "not a url"} << QByteArray("builder error\n");
    QTest::newRow("relative url") << QStringList{"--url", "/echo"} << QByteArray("builder error\n");
    QTest::newRow("ftp") << QStringList{"--url", "ftp://127.0.0.1:{port}/echo"}
                         << QByteArray("builder error for url (ftp://127.0.0.1:{port}/echo)\n");
    QTest::newRow("no host") << QStringList{"--url", "data:text/plain,hello"}
                             << QByteArray("builder error for url (data:text/plain,hello)\n");
    QTest::newRow("file url") << QStringList{"--url", "file:///etc/passwd"}
                              << QByteArray("builder error for url (file:///etc/passwd)\n");
    QTest::newRow("header name with a blank") << QStringList{"--url", "{base}/echo", "--header", "Bad Name: x"}
                                              << QByteArray("builder error\n");
    QTest::newRow("empty header name") << QStringList{"--url", "{base}/echo", "--header", ": x"}
                                       << QByteArray("builder error\n");
    QTest::newRow("control byte in a value") << QStringList{"--url", "{base}/echo", "--header", "X: a\u0001b"}
                                             << QByteArray("builder error\n");
    QTest::newRow("header checked before the scheme")
        << QStringList{"--url", "ftp://127.0.0.1/", "--header", "Bad Name: x"} << QByteArray("builder error\n");
}

void TestFetchRequest::refusedBeforeSending()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, err);
    HelperRun run;
    for (const QString &argument : arguments)
        run.arguments << placeholders(argument);
    run.input = "body";
    const HelperResult result = run.run();
    QVERIFY(result.finished);
    QCOMPARE(result.err, placeholders(err));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(m_server->requests().size(), 0);
}

void TestFetchRequest::credentialsLeaveTheErrorText()
{
    // The server is gone: the connection is refused.
    const QString url = m_server->url(QStringLiteral("/echo?x=1#part"));
    m_server->stop();
    HelperRun run;
    run.arguments = QStringList{"--url", QString(url).replace(QStringLiteral("https://"),
                                                              QStringLiteral("https://rider:s%40cret@"))};
    const HelperResult result = run.run();
    QCOMPARE(result.err, "error sending request for url (" + url.toUtf8() + ")\n");
    QCOMPARE(result.exitCode, 1);
}

void TestFetchRequest::closedStandardOutputByReader()
{
    HelperRun run;
    run.arguments = QStringList{"--url", m_server->url(QStringLiteral("/big?size=4000000"))};
    run.closeStandardOutput = true;
    const HelperResult result = run.run();
    QVERIFY(result.finished);
    QCOMPARE(result.err, QByteArray("status: 200\n"));
    QCOMPARE(result.exitCode, 0);
}

void TestFetchRequest::closedStandardStreamsAtStart_data()
{
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("standard output") << QStringLiteral(">&-") << QByteArray("status: 200\n") << QByteArray("sent");
    QTest::newRow("standard input") << QStringLiteral("<&-") << QByteArray("status: 200\n") << QByteArray();
    QTest::newRow("standard error") << QStringLiteral("2>&-") << QByteArray() << QByteArray("sent");
}

void TestFetchRequest::closedStandardStreamsAtStart()
{
    QFETCH(QString, redirection);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, body);
    // A stream closed at start is /dev/null for the whole run, so neither the
    // report nor the body lands in a socket that took its number.
    QProcess process;
    process.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --method POST --url \"$1\" %1").arg(redirection),
                   testHelperPath(), m_server->url(QStringLiteral("/echo"))});
    QVERIFY(process.waitForStarted());
    process.write("sent");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardError(), err);
    const QList<QByteArray> requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(bodyOf(requests.first()), body);
}

VANTEL_TEST_CORE_MAIN(TestFetchRequest)
#include "tst_fetchrequest.moc"
