#include "commandline.h"
#include "fetchfixture.h"

#include <QtTest>
#include <testmain.h>


// The helper's command line, header lines and cookie lines, as functions and
// through the program's exit-2 paths (none of which reads standard input).
class TestFetchCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void headerLine_data();
    void headerLine();
    void walk_data();
    void walk();
    void environmentHeaders();
    void environmentHeadersUnsetOrEmpty();
    void cookieTexts();
    void programRefusesCommandLine_data();
    void programRefusesCommandLine();
    void programRefusesBadUtf8_data();
    void programRefusesBadUtf8();
};

void TestFetchCommandLine::headerLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("hasPair");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");

    QTest::newRow("further colons stay in the value") << QByteArray("A: b: c") << true << QByteArray("A")
                                                      << QByteArray("b: c");
    QTest::newRow("blanks around both") << QByteArray("  X-Test :  two words  ") << true << QByteArray("X-Test")
                                        << QByteArray("two words");
    QTest::newRow("no colon") << QByteArray("--url") << false << QByteArray() << QByteArray();
    QTest::newRow("carriage return removed") << QByteArray("Cookie: s=1\r") << true << QByteArray("Cookie")
                                             << QByteArray("s=1");
    QTest::newRow("unicode white space") << QByteArray("\xe3\x80\x80Name\xc2\xa0: v\xe2\x80\xa8") << true
                                         << QByteArray("Name") << QByteArray("v");
    QTest::newRow("non-space stays") << QByteArray("N: caf\xc3\xa9") << true << QByteArray("N")
                                     << QByteArray("caf\xc3\xa9");
    QTest::newRow("empty name kept") << QByteArray(": value") << true << QByteArray() << QByteArray("value");
}

void TestFetchCommandLine::headerLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, hasPair);
    const auto pair = parseHeaderLine(line.toStdString());
    QCOMPARE(pair.has_value(), hasPair);
    if (hasPair) {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QCOMPARE(QByteArray::fromStdString(pair->first), name);
        QCOMPARE(QByteArray::fromStdString(pair->second), value);
    }
}

void TestFetchCommandLine::walk_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("headers"); // "name|value"

    const QString usage = QString::fromLatin1(kUsageLine);
    QTest::newRow("nothing") << QStringList() << usage << QString() << QString() << QStringList();
    QTest::newRow("empty url") << QStringList{"--url", ""} << usage << QString() << QString() << QStringList();
    QTest::newRow("url last") << QStringList{"--url"} << usage << QString() << QString() << QStringList();
    QTest::newRow("joined form") << QStringList{"--url=x"} << "unknown argument --url=x" << QString() << QString()
                                 << QStringList();
    QTest::newRow("unknown after url") << QStringList{"--url", "https://a/", "-v"} << "unknown argument -v"
                                       << QString() << QString() << QStringList();
    QTest::newRow("unknown before url") << QStringList{"--verbose", "--url", "https://a/"}
                                        << "unknown argument --verbose" << QString() << QString() << QStringList();
    QTest::newRow("header eats --url") << QStringList{"--header", "--url", "x"} << "unknown argument x" << QString()
                                       << QString() << QStringList();
    QTest::newRow("method last") << QStringList{"--url", "https://a/", "--method"} << QString() << QString()
                                 << "https://a/" << QStringList();
    QTest::newRow("method taken as it is") << QStringList{"--method", "--url", "--url", "u"} << QString() << "--url"
                                           << "u" << QStringList();
    QTest::newRow("header last ignored") << QStringList{"--url", "u", "--header"} << QString() << "GET" << "u"
                                         << QStringList();
    QTest::newRow("second url counts, headers kept in order")
        << QStringList{"--url", "first", "--header", "X: 1", "--url", "second", "--header", "X: 2", "--header",
                       "dropped"}
        << QString() << "GET" << "second" << QStringList{"X|1", "X|2"};
}

void TestFetchCommandLine::walk()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    std::vector<std::string> args;
    for (const QString &a : arguments)
        args.push_back(a.toStdString());
    const CommandLineResult result = parseCommandLine(args);
    if (!error.isEmpty()) {
        QVERIFY(std::holds_alternative<CommandLineError>(result));
        QCOMPARE(QString::fromStdString(std::get<CommandLineError>(result).line), error);
        return;
    }
    QVERIFY(std::holds_alternative<FetchRequest>(result));
    const auto &request = std::get<FetchRequest>(result);
    QFETCH(QString, method);
    QFETCH(QString, url);
    QFETCH(QStringList, headers);
    QCOMPARE(QString::fromStdString(request.method), method);
    QCOMPARE(QString::fromStdString(request.url), url);
    QStringList got;
    for (const auto &[name, value] : request.headers)
        got << QString::fromStdString(name + '|' + value);
    QCOMPARE(got, headers);
}

void TestFetchCommandLine::environmentHeaders()
{
    HeaderList headers{{"Accept", "application/json"}};
    QVERIFY(!appendEnvironmentHeaders(headers, "Cookie: session=abc\n\nX-Third:  3 \r"));
    const HeaderList expected{{"Accept", "application/json"}, {"Cookie", "session=abc"}, {"X-Third", "3"}};
    QVERIFY(headers == expected);

    const auto error = appendEnvironmentHeaders(headers, "Cookie: \xff");
    QVERIFY(error.has_value());
    QCOMPARE(QString::fromStdString(error->line), QStringLiteral("invalid UTF-8 in VANTEL_FETCH_HEADERS"));
}

void TestFetchCommandLine::environmentHeadersUnsetOrEmpty()
{
    HeaderList headers;
    QVERIFY(!appendEnvironmentHeaders(headers, nullptr));
    QVERIFY(!appendEnvironmentHeaders(headers, ""));
    QVERIFY(!appendEnvironmentHeaders(headers, "\n\n"));
    QVERIFY(headers.empty());
}

void TestFetchCommandLine::cookieTexts()
{
    const std::vector<std::string> values{"a=b; Path=/; HttpOnly", "  c=d  ", "; x=y", "n=caf\xc3\xa9", "t=\x01",
                                          "tab=\t1\t", "plain"};
    const std::vector<std::string> expected{"a=b", "c=d", "", "tab=\t1", "plain"};
    QCOMPARE(cookieLines(values), expected);
}

void TestFetchCommandLine::programRefusesCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("line");

    const QByteArray usage = QByteArray(kUsageLine) + '\n';
    QTest::newRow("no arguments") << QStringList() << usage;
    QTest::newRow("url without value") << QStringList{"--url"} << usage;
    QTest::newRow("joined form") << QStringList{"--url=x"} << QByteArray("unknown argument --url=x\n");
    QTest::newRow("unknown after url") << QStringList{"--url", "https://127.0.0.1:1/", "--data", "x"}
                                       << QByteArray("unknown argument --data\n");
}

void TestFetchCommandLine::programRefusesCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, line);
    QProcess process;
    process.setProgram(testHelperPath());
    process.setArguments(arguments);
    process.start();
    QVERIFY(process.waitForStarted());
    // Standard input stays open: a run that read it would never end.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(process.readAllStandardError(), line);
}

void TestFetchCommandLine::programRefusesBadUtf8_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("line");

    // printf makes the Latin-1 byte 0xE9, which QProcess would turn into UTF-8.
    QTest::newRow("argument") << QStringLiteral("exec \"$0\" --url \"$(printf 'https://\\351/')\" </dev/null")
                              << QByteArray("invalid UTF-8 in argument\n");
    QTest::newRow("header argument")
        << QStringLiteral("exec \"$0\" --header \"$(printf 'X: \\300\\200')\" --url https://127.0.0.1:1/")
        << QByteArray("invalid UTF-8 in argument\n");
    QTest::newRow("environment")
        << QStringLiteral("VANTEL_FETCH_HEADERS=\"$(printf 'Cookie: \\351')\" exec \"$0\" --url https://127.0.0.1:1/")
        << QByteArray("invalid UTF-8 in VANTEL_FETCH_HEADERS\n");
}

void TestFetchCommandLine::programRefusesBadUtf8()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, line);
    QProcess process;
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script, testHelperPath()});
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardError(), line);
}

VANTEL_TEST_CORE_MAIN(TestFetchCommandLine)
#include "tst_fetchcommandline.moc"
