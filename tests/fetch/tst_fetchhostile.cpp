#include "bodylimit.h"
#include "fetchfixture.h"
#include "performfetch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <testmain.h>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kLimit = static_cast<qint64>(kMaxBodyBytes);
// Well above what an ordinary run of the helper maps (libraries, the network
// thread's stack, TLS with its roots: about 120 MiB), well below that plus
// the bodies of allocationFailure.
constexpr qint64 kAddressSpaceCap = 160 * kMiB;
constexpr qint64 kBodyAboveCap = 60 * kMiB;
// Read before anything else is set up, so it needs to be larger.
constexpr qint64 kRequestBodyAboveCap = 100 * kMiB;

enum class Body { Empty, Pattern, Zeros };

// Numbered lines cut to size bytes, as the server's /pattern makes them.
QByteArray pattern(qint64 size)
{
    QByteArray out;
    out.reserve(static_cast<int>(size + 10));
    char line[16];
    for (int i = 0; out.size() < size; ++i) {
        std::snprintf(line, sizeof line, "%09d\n", i);
        out.append(line, 10);
    }
    out.truncate(static_cast<int>(size));
    return out;
}

QByteArray expectedBody(Body kind, qint64 size)
{
    switch (kind) {
    case Body::Empty:
        return QByteArray();
    case Body::Pattern:
        return pattern(size);
    case Body::Zeros:
        return QByteArray(static_cast<int>(size), '\0');
    }
    return QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Body)

// Answers a broken or hostile server may send: bodies that do not end or
// inflate without end, allocation failures, odd status lines, trailers that
// look like a head, and lengths that contradict each other.
class TestFetchHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void bodyLimit_data();
    void bodyLimit();
    void allocationFailure_data();
    void allocationFailure();
    void rawAnswers_data();
    void rawAnswers();
    void deadlineWhileDecoding();

private:
    QString placeholders(QString text) const;

    TestCertificates m_certificates;
    std::unique_ptr<TestServer> m_server;
};

void TestFetchHostile::initTestCase()
{
    // deadlineWhileDecoding runs the request in this process.
    for (const char *name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        qunsetenv(name);
    QVERIFY(m_certificates.create());
}

void TestFetchHostile::init()
{
    if (!m_server || !m_server->isRunning()) {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->start(&m_certificates));
    }
}

QString TestFetchHostile::placeholders(QString text) const
{
    return text.replace(QStringLiteral("{base}"), m_server->url(QString()))
        .replace(QStringLiteral("{limit}"), QString::number(kLimit))
        .replace(QStringLiteral("{past}"), QString::number(kLimit + 1));
}

void TestFetchHostile::bodyLimit_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<Body>("body");
    QTest::addColumn<qint64>("size");

    const QByteArray ok = "status: 200\n";
    QTest::newRow("gzip of 4 MB inflating to 4 GiB") << "/bomb?mib=4096" << QByteArray("error decoding response body\n")
                                                   << Body::Empty << 0ll;
    QTest::newRow("decoded one byte past the limit")
        << "/pattern?size={past}&gzip=1" << QByteArray("error decoding response body\n") << Body::Empty << 0ll;
    QTest::newRow("received one byte past the limit")
        << "/pattern?size={past}" << QByteArray("request or response body error\n") << Body::Empty << 0ll;
    QTest::newRow("decoded up to the limit") << "/bomb?mib=64" << ok << Body::Zeros << kLimit;
    QTest::newRow("received up to the limit") << "/pattern?size={limit}" << ok << Body::Pattern << kLimit;
    QTest::newRow("plain 10 MiB") << "/pattern?size=10485760" << ok << Body::Pattern << 10 * kMiB;
    QTest::newRow("decoded 10 MiB") << "/pattern?size=10485760&gzip=1" << ok << Body::Pattern << 10 * kMiB;
    QTest::newRow("gzip answer of 1 MB") << "/pattern?size=1000000&gzip=1" << ok << Body::Pattern << 1000000ll;
}

void TestFetchHostile::bodyLimit()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, err);
    QFETCH(Body, body);
    QFETCH(qint64, size);
    HelperRun run;
    run.arguments = QStringList{"--url", placeholders(QStringLiteral("{base}") + path)};
    run.measured = true;
    run.timeoutMs = 60000;
    const HelperResult result = run.run();
    QVERIFY2(result.finished, qPrintable(QStringLiteral("signal %1").arg(result.signal)));
    QCOMPARE(result.err, err);
    QCOMPARE(result.exitCode, err.startsWith("status: ") ? 0 : 1);
    QCOMPARE(result.out.size(), static_cast<int>(size));
    QVERIFY(result.out == expectedBody(body, size));
    // Every answer here arrives at once: none may take the body's 45 seconds.
    QVERIFY2(result.elapsedMs < 45000, qPrintable(QString::number(result.elapsedMs)));
    QVERIFY(result.peakRssKiB > 0);
    if (!kAddressSanitizer)
        QVERIFY2(result.peakRssKiB < kHelperPeakRssLimitKiB, qPrintable(QString::number(result.peakRssKiB)));
}

void TestFetchHostile::allocationFailure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("inputSize");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("out");

    // The first row shows that the cap leaves room for an ordinary run, so
    // that the others fail where their bodies are held.
    QTest::newRow("small answer within the cap") << "/status/200" << 0ll << QByteArray("status: 200\n")
                                                 << QByteArray("body of 200");
    QTest::newRow("receiving") << QStringLiteral("/pattern?size=%1").arg(kBodyAboveCap) << 0ll
                               << QByteArray("request or response body error\n") << QByteArray();
    QTest::newRow("decoding") << QStringLiteral("/pattern?size=%1&gzip=1").arg(kBodyAboveCap) << 0ll
                              << QByteArray("error decoding response body\n") << QByteArray();
    QTest::newRow("reading the request body") << "/echo" << kRequestBodyAboveCap
                                              << QByteArray("request or response body error\n") << QByteArray();
}

void TestFetchHostile::allocationFailure()
{
    if (kAddressSanitizer)
        QSKIP("AddressSanitizer's shadow memory does not fit under an address-space cap");
    QFETCH(QString, path);
    QFETCH(qint64, inputSize);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, out);
    HelperRun run;
    run.arguments = QStringList{"--method", "POST", "--url", m_server->url(path)};
    run.input = QByteArray(static_cast<int>(inputSize), 'i');
    run.measured = true;
    run.addressSpaceLimit = kAddressSpaceCap;
    run.timeoutMs = 60000;
    const HelperResult result = run.run();
    QVERIFY2(result.finished, qPrintable(QStringLiteral("signal %1").arg(result.signal)));
    QCOMPARE(result.err, err);
    QCOMPARE(result.exitCode, out.isEmpty() ? 1 : 0);
    QCOMPARE(result.out, out);
}

void TestFetchHostile::rawAnswers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray broken = "error sending request for url ({base}/raw/{name})\n";
    QTest::newRow("two blanks before the status") << "status-two-blanks" << 0 << QByteArray("gone")
                                                  << QByteArray("status: 404\n");
    QTest::newRow("two blanks before a redirect status")
        << "redirect-two-blanks" << 0 << QByteArray("body of 201") << QByteArray("status: 201\n");
    QTest::newRow("no status code") << "status-without-code" << 1 << QByteArray() << broken;
    QTest::newRow("two-digit status") << "status-of-two-digits" << 1 << QByteArray() << broken;
    QTest::newRow("four-digit status") << "status-of-four-digits" << 1 << QByteArray() << broken;
    QTest::newRow("trailer like a status line") << "trailer-like-status" << 0 << QByteArray("whole body")
                                                << QByteArray("status: 200\n");
    QTest::newRow("trailer named like a version") << "trailer-http-name" << 0 << QByteArray("kept")
                                                  << QByteArray("status: 201\n");
    QTest::newRow("two different lengths") << "conflicting-lengths" << 1 << QByteArray() << broken;
    QTest::newRow("different lengths in one field") << "conflicting-length-list" << 1 << QByteArray() << broken;
    QTest::newRow("one length repeated") << "repeated-length" << 0 << QByteArray("0123")
                                         << QByteArray("status: 200\n");
    QTest::newRow("chunked: lengths ignored") << "conflicting-lengths-chunked" << 0 << QByteArray("chunks")
                                              << QByteArray("status: 200\n");
}

void TestFetchHostile::rawAnswers()
{
    QFETCH(QString, name);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    HelperRun run;
    run.arguments = QStringList{"--url", m_server->url(QStringLiteral("/raw/") + name)};
    const HelperResult result = run.run();
    QVERIFY(result.finished);
    QCOMPARE(result.err, placeholders(QString::fromUtf8(err).replace(QStringLiteral("{name}"), name)).toUtf8());
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, out);
}

void TestFetchHostile::deadlineWhileDecoding()
{
    // One MiB decoded every 50 ms: the body's wait ends long before the limit.
    QFile root(QStringLiteral(VANTEL_FETCH_TEST_CA_DIR "/ca.pem"));
    QVERIFY(root.open(QIODevice::ReadOnly));
    FetchSettings settings;
    settings.headTimeout = 1500ms;
    settings.bodyTimeout = 1500ms;
    settings.extraRootsPem = root.readAll().toStdString();
    FetchRequest request;
    request.url = m_server->url(QStringLiteral("/bomb?mib=4096&pace=0.05")).toStdString();
    QElapsedTimer clock;
    clock.start();
    const FetchOutcome outcome = performFetch(request, settings);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(std::holds_alternative<FetchError>(outcome));
    QCOMPARE(std::get<FetchError>(outcome).text, std::string("error decoding response body"));
    QVERIFY2(elapsed >= 1450 && elapsed <= 3000, qPrintable(QString::number(elapsed)));
}

VANTEL_TEST_CORE_MAIN(TestFetchHostile)
#include "tst_fetchhostile.moc"
