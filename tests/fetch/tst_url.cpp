/*
 * Tests the url parser and serialiser. It checks a conformance table loaded from JSON files, a
 * reparse of each expected href, percentDecode on its own, the helper views and the handling of
 * bytes that are not UTF-8. Strings go into the parser through toUtf8 and come back through
 * fromUtf8. components rebuilds the URL API getters from a parsed record so a case can be compared
 * field by field. serialisingAgainIsStable reuses the conformance rows and checks only their href.
 */
#include "url.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The URL parser against a table of cases in the shape of the public URL
// conformance data: input, base, and either failure or the URL's parts as
// the URL API shows them.
class TestUrl : public QObject
{
    Q_OBJECT

private slots:
    void conformance_data();
    void conformance();
    void serialisingAgainIsStable_data();
    void serialisingAgainIsStable();
    void percentDecode_data();
    void percentDecode();
    void helperViews_data();
    void helperViews();
    void invalidUtf8BecomesReplacementCharacter();
};

namespace {

// QString to UTF-8 with lone surrogates as U+FFFD, as the conformance data
// expects of a JavaScript string handed to the parser.
std::string toUtf8(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            clean += c;
            clean += text.at(++i);
        } else if (c.isSurrogate()) {
            clean += QChar(0xFFFD);
        } else {
            clean += c;
        }
    }
    const QByteArray bytes = clean.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// Row names stay on one line: control characters are shown as \xNN.
QString printable(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        // A tab, 0x09, is written as "\x09", so test names never break a line.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QJsonArray loadCases(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened, or JSON that is not an array, yields an empty array, which
    // conformance_data reports as a failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

// The URL API's getters, computed from the parsed record.
QJsonObject components(const url::Url &u)
{
    QString pathname;
    // An opaque path is used whole. Otherwise each segment is prefixed with '/', so segments
    // ["a","b"] give "/a/b" and an empty list gives "".
    if (u.hasOpaquePath) {
        pathname = fromUtf8(u.opaquePath);
    } else {
        for (const std::string &segment : u.path)
            pathname += QLatin1Char('/') + fromUtf8(segment);
    }
    const QString hostname = u.host ? fromUtf8(*u.host) : QString();
    const QString port = u.port ? QString::number(*u.port) : QString();
    QJsonObject o;
    o["href"] = fromUtf8(u.serialize());
    o["protocol"] = fromUtf8(u.scheme) + QLatin1Char(':');
    o["username"] = fromUtf8(u.username);
    o["password"] = fromUtf8(u.password);
    // The host shows ":port" only when the record holds a port.
    o["host"] = port.isEmpty() ? hostname : hostname + QLatin1Char(':') + port;
    o["hostname"] = hostname;
    o["port"] = port;
    o["pathname"] = pathname;
    // An empty query shows as "", not "?", as the URL API's search does; the hash below follows
    // the same rule.
    o["search"] = u.query && !u.query->empty() ? QLatin1Char('?') + fromUtf8(*u.query) : QString();
    o["hash"] = u.fragment && !u.fragment->empty() ? QLatin1Char('#') + fromUtf8(*u.fragment) : QString();
    return o;
}

// These are the only fields a case can check, and they are compared in this order.
const char *const kFields[] = {"href", "protocol", "username", "password", "host",
                               "hostname", "port", "pathname", "search", "hash"};

}

void TestUrl::conformance_data()
{
    QTest::addColumn<QJsonObject>("testCase");
    QStringList files{QFINDTESTDATA("data/urlcases.json")};
    // Further case files in the same shape may be named here, separated by ':'.
    const QString extra = qEnvironmentVariable("VANTEL_URL_CASES");
    if (!extra.isEmpty())
        files += extra.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &path : files) {
        const QJsonArray cases = loadCases(path);
        // A failed QVERIFY2 returns from this data function, so files after an empty one add no
        // rows.
        QVERIFY2(!cases.isEmpty(), qPrintable(QStringLiteral("no cases in ") + path));
        int index = 0;
        for (const QJsonValue &value : cases) {
            ++index;
            // index still counts skipped entries, so a row number is the 1-based position in the
            // file's array.
            if (!value.isObject())
                continue;   // a comment line
            const QJsonObject c = value.toObject();
            const QString name = QStringLiteral("%1#%2 %3 | %4")
                                         .arg(QFileInfo(path).fileName())
                                         .arg(index)
                                         .arg(printable(c.value("input").toString()), c.value("base").toString());
            QTest::newRow(qPrintable(name)) << c;
        }
    }
}

void TestUrl::conformance()
{
    QFETCH(QJsonObject, testCase);
    std::optional<url::Url> base;
    // A base that is absent or not a string means the input is parsed without one.
    if (testCase.value("base").isString()) {
        base = url::parse(toUtf8(testCase.value("base").toString()));
        QVERIFY2(base, "the base of the case does not parse");
    }
    const auto parsed = url::parse(toUtf8(testCase.value("input").toString()), base ? &*base : nullptr);

    if (testCase.value("failure").toBool()) {
        // If an expected failure parses anyway, the serialised result becomes the failure message.
        QVERIFY2(!parsed, parsed ? qPrintable(fromUtf8(parsed->serialize())) : "");
        return;
    }
    QVERIFY2(parsed, "parse failed");
    const QJsonObject actual = components(*parsed);
    // Only fields present in the case are compared, so a case may check just some of the getters.
    for (const char *field : kFields) {
        if (testCase.contains(field))
            QCOMPARE(actual.value(field).toString(), testCase.value(field).toString());
    }
}

void TestUrl::serialisingAgainIsStable_data()
{
    conformance_data();
}

// Parsing a serialised URL gives the same URL again: the serialiser must
// write nothing (such as "//" at the start of a host-less path) that reads
// back differently.
void TestUrl::serialisingAgainIsStable()
{
    QFETCH(QJsonObject, testCase);
    // Failure rows carry no href, so there is nothing to reparse.
    if (testCase.value("failure").toBool())
        return;
    const QString href = testCase.value("href").toString();
    const auto parsed = url::parse(toUtf8(href));
    QVERIFY(parsed);
    QCOMPARE(fromUtf8(parsed->serialize()), href);
}

void TestUrl::percentDecode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("blank") << QByteArray("a%20b") << QByteArray("a b");
    QTest::newRow("UTF-8 bytes") << QByteArray("%C3%bc") << QByteArray("\xC3\xBC");
    QTest::newRow("not hex") << QByteArray("%zz%4g") << QByteArray("%zz%4g");
    QTest::newRow("cut short") << QByteArray("a%4") << QByteArray("a%4");
    QTest::newRow("lone percent") << QByteArray("%") << QByteArray("%");
    // The first '%' is not followed by two hex digits, so it is kept, and then "%41" decodes to
    // 'A'.
    QTest::newRow("percent before escape") << QByteArray("%%41") << QByteArray("%A");
    // Decoding is a single pass, so "%25" becomes '%' and the "41" after it stays as text.
    QTest::newRow("not decoded twice") << QByteArray("%2541") << QByteArray("%41");
    QTest::newRow("NUL byte") << QByteArray("a%00b") << QByteArray("a\0b", 3);
}

void TestUrl::percentDecode()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // The view is built with an explicit size, so an embedded NUL in input or output is kept.
    const std::string decoded = url::percentDecode(std::string_view(input.constData(), std::size_t(input.size())));
    QCOMPARE(QByteArray(decoded.data(), int(decoded.size())), expected);
}

void TestUrl::helperViews_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("withoutCredentials");
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<QString>("withoutFragment");
    QTest::addColumn<bool>("special");
    QTest::newRow("everything") << "https://u:p%20w@h:8443/a/b?q=1#frag" << "https://h:8443/a/b?q=1#frag"
                                << "/a/b?q=1" << "https://u:p%20w@h:8443/a/b?q=1" << true;
    // A special scheme with no path serialises with "/", so the path, and therefore pathAndQuery,
    // is "/".
    QTest::newRow("user only") << "http://u@h" << "http://h/" << "/" << "http://u@h/" << true;
    QTest::newRow("empty query kept") << "http://h/p?" << "http://h/p?" << "/p?" << "http://h/p?" << true;
    QTest::newRow("no host") << "sc:/x/y#f" << "sc:/x/y#f" << "/x/y" << "sc:/x/y" << false;
    QTest::newRow("opaque path") << "data:a,b?c" << "data:a,b?c" << "a,b?c" << "data:a,b?c" << false;
}

void TestUrl::helperViews()
{
    QFETCH(QString, input);
    QFETCH(QString, withoutCredentials);
    QFETCH(QString, pathAndQuery);
    QFETCH(QString, withoutFragment);
    QFETCH(bool, special);
    const auto parsed = url::parse(toUtf8(input));
    QVERIFY(parsed);
    QCOMPARE(fromUtf8(parsed->serializeWithoutCredentials()), withoutCredentials);
    QCOMPARE(fromUtf8(parsed->pathAndQuery()), pathAndQuery);
    // Passing true leaves out the fragment, as the withoutFragment column expects.
    QCOMPARE(fromUtf8(parsed->serialize(true)), withoutFragment);
    QCOMPARE(parsed->isSpecial(), special);
}

// Bytes that are not UTF-8 are read as U+FFFD, as a UTF-8 decoder does:
// encoded where a path allows them, refused in a domain.
void TestUrl::invalidUtf8BecomesReplacementCharacter()
{
    // \xFF is invalid, \xC3 is cut off by '(', and \xE2\x82 ends before it is complete. Each
    // becomes one U+FFFD, which the path percent-encodes as %EF%BF%BD.
    const auto inPath = url::parse("http://h/a\xFF\xC3(\xE2\x82");
    QVERIFY(inPath);
    QCOMPARE(fromUtf8(inPath->serialize()), QStringLiteral("http://h/a%EF%BF%BD%EF%BF%BD(%EF%BF%BD"));
    QVERIFY(!url::parse("http://a\xFF.com/"));
}

QTEST_GUILESS_MAIN(TestUrl)
#include "tst_url.moc"
