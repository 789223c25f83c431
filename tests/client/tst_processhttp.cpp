/*
 * Tests ProcessHttp, which runs a helper program for each request, against shell scripts written
 * by writeHelper. Each script records its arguments, the VANTEL_FETCH_HEADERS variable and its
 * standard input into the test folder, then prints prepared output and ends as told. run issues
 * one request and waits for Http::finished. The cases check how stdout becomes the body, how
 * "status:" and "cookie:" lines on stderr become the status and the cookie signals, and how a
 * missing, unstartable or crashing helper still ends in one report. init and cleanup give each
 * case a fresh folder and clear the two environment variables.
 */
#include "processhttp.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Runs the transport against small stand-in helpers: shell scripts that
// record what they received (arguments, header variable, standard input)
// and answer with the standard streams and exit this test chose.
class TestProcessHttp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void outcome_data();
    void outcome();
    void cookies();
    void longBodyIsCut_data();
    void longBodyIsCut();
    void childReceivesRequest_data();
    void childReceivesRequest();
    void inheritedHeadersNeverReachHelper();
    void helperPath_data();
    void helperPath();
    void missingHelperFinishesAtOnce();
    void helperThatCannotStartStillFinishes();
    void severalRequestsInFlight();
    void destroyedWithRequestInFlight();

private:
    // What run saw: the arguments of the last finished signal, and how many signals arrived, so
    // that a second report shows up as a count of 2.
    struct Outcome
    {
        int tag = -1;
        int status = -1;
        QByteArray body;
        QString error;
        int count = 0;
    };

    // A stand-in helper: writes `out` and `err`, then runs `ending`
    // ("exit 1", "kill -SEGV $$", ...).
    QString writeHelper(const QByteArray &out, const QByteArray &err, const QByteArray &ending);
    // Returns "<missing>" rather than empty bytes, so a file the helper never wrote cannot pass
    // for an expected empty value.
    QByteArray recorded(const QString &name) const;
    Outcome run(ProcessHttp &http, int tag, const QByteArray &body = QByteArray(),
                const QStringList &headers = QStringList());

    // Made anew in init and deleted in cleanup, which removes every helper and record of the case.
    QTemporaryDir *dir = nullptr;
    // Keeps counting across cases, so each script gets its own name (helper1, helper2, ...) even
    // though the folder changes.
    int helpers = 0;
};

void TestProcessHttp::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    qunsetenv("VANTEL_FETCH_HEADERS");
}

void TestProcessHttp::cleanup()
{
    delete dir;
    dir = nullptr;
    qunsetenv("VANTEL_FETCH");
}

QString TestProcessHttp::writeHelper(const QByteArray &out, const QByteArray &err, const QByteArray &ending)
{
    const QString name = QStringLiteral("helper%1").arg(++helpers);
    const QString base = dir->filePath(name);
    QFile outFile(base + QStringLiteral(".out"));
    QFile errFile(base + QStringLiteral(".err"));
    if (!outFile.open(QIODevice::WriteOnly) || !errFile.open(QIODevice::WriteOnly))
        return QString();
    outFile.write(out);
    errFile.write(err);

    // The paths are put into the script in single quotes, which holds as long as the temporary
    // path has no single quote.
    const QByteArray rec = QFile::encodeName(dir->path());
    QByteArray script = "#!/bin/sh\n";
    // Every argument ends in a NUL byte, so splitting on '\0' yields the arguments plus one empty
    // trailing element.
    script += "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + rec + "/args'\n";
    // "${VAR-unset}" writes "unset" only when the variable is absent. A set but empty variable
    // writes nothing, which is how inheritedHeadersNeverReachHelper tells the two apart.
    script += "printf '%s' \"${VANTEL_FETCH_HEADERS-unset}\" > '" + rec + "/headers'\n";
    // All of stdin is read before any answer is written, so the full body lands in the record.
    script += "cat > '" + rec + "/stdin'\n";
    script += "cat '" + QFile::encodeName(base) + ".out'\n";
    script += "cat '" + QFile::encodeName(base) + ".err' >&2\n";
    script += ending + "\n";
    QFile file(base);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(script);
    file.close();
    // Only the owner may execute it; missingHelperFinishesAtOnce takes that right away again to
    // get a helper that will not run.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return base;
}

QByteArray TestProcessHttp::recorded(const QString &name) const
{
    QFile file(dir->filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TestProcessHttp::Outcome TestProcessHttp::run(ProcessHttp &http, int tag, const QByteArray &body,
                                              const QStringList &headers)
{
    Outcome outcome;
    // The connection is kept so it can be dropped before outcome, a local captured by reference,
    // goes out of scope; a later signal would otherwise write into a dead object.
    const auto connection = connect(&http, &Http::finished, this,
                                    [&outcome](int t, int status, const QByteArray &b, const QString &error) {
                                        outcome.tag = t;
                                        outcome.status = status;
                                        outcome.body = b;
                                        outcome.error = error;
                                        ++outcome.count;
                                    });
    http.request(tag, QStringLiteral("POST"), QStringLiteral("https://example.invalid/api/v2/x"), body, headers);
    // The callers check the count: a helper that never ends leaves it at 0.
    QDeadlineTimer deadline(10000);
    // Waits in steps of at most 50 ms for up to ten seconds, handling events so the helper's
    // output and exit can be read.
    while (outcome.count == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QTest::qWait(20); // a second report would come now
    // Cut before returning, so signals from later requests never touch this outcome.
    disconnect(connection);
    return outcome;
}

void TestProcessHttp::outcome_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // Expected error rules: once a valid status is read, the error is empty whatever the ending.
    // Without a status, a nonzero exit or a crash gives the trimmed stderr, or noAnswer if stderr
    // is empty. An exit of 0 without a valid status gives noAnswer.
    const QString noAnswer = QStringLiteral("No answer from the server");
    QTest::newRow("completed") << QByteArray("{\"success\":true}") << QByteArray("status: 200\n")
                               << QByteArray("exit 0") << 200 << QString();
    QTest::newRow("404 is no transport failure") << QByteArray("nope") << QByteArray("status: 404\n")
                                                 << QByteArray("exit 0") << 404 << QString();
    // The last status line wins: 301 and then 500 reports 500.
    QTest::newRow("last status line counts") << QByteArray("b") << QByteArray("status: 301\nstatus: 500\n")
                                             << QByteArray("exit 0") << 500 << QString();
    // Blanks around the value and the trailing carriage return are trimmed.
    QTest::newRow("status line with blanks") << QByteArray("b") << QByteArray("  status:   201  \r\n")
                                             << QByteArray("exit 0") << 201 << QString();
    QTest::newRow("prefix is case-sensitive") << QByteArray("b") << QByteArray("Status: 200\n")
                                              << QByteArray("exit 0") << 0 << noAnswer;
    QTest::newRow("status not a number") << QByteArray("b") << QByteArray("status: abc\n")
                                         << QByteArray("exit 0") << 0 << noAnswer;
    QTest::newRow("request failed") << QByteArray() << QByteArray("  Could not resolve host  \n")
                                    << QByteArray("exit 1") << 0 << QStringLiteral("Could not resolve host");
    QTest::newRow("bad command line") << QByteArray() << QByteArray("usage: vantel-fetch --method ...\n")
                                      << QByteArray("exit 2") << 0 << QStringLiteral("usage: vantel-fetch --method ...");
    QTest::newRow("failed without words") << QByteArray() << QByteArray() << QByteArray("exit 1") << 0 << noAnswer;
    QTest::newRow("done without status") << QByteArray("b") << QByteArray("cookie: a=b\n")
                                         << QByteArray("exit 0") << 0 << noAnswer;
    // "status: 502" counts even though the helper then fails; "broken" is not taken as an error
    // text.
    QTest::newRow("failed after a status") << QByteArray("b") << QByteArray("status: 502\nbroken\n")
                                           << QByteArray("exit 1") << 502 << QString();
    QTest::newRow("crash") << QByteArray() << QByteArray("dying\n") << QByteArray("kill -SEGV $$")
                           << 0 << QStringLiteral("dying");
    QTest::newRow("crash without words") << QByteArray() << QByteArray() << QByteArray("kill -KILL $$")
                                         << 0 << noAnswer;
    // The crash comes after a status, so the status and the partial body are reported with no
    // error.
    QTest::newRow("crash after a status") << QByteArray("partial") << QByteArray("status: 200\n")
                                          << QByteArray("kill -SEGV $$") << 200 << QString();
}

void TestProcessHttp::outcome()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, ending);
    QFETCH(int, status);
    QFETCH(QString, error);

    qputenv("VANTEL_FETCH", QFile::encodeName(writeHelper(out, err, ending)));
    ProcessHttp http;
    const Outcome result = run(http, 17);
    QCOMPARE(result.count, 1);
    QCOMPARE(result.tag, 17);
    QCOMPARE(result.status, status);
    QCOMPARE(result.body, out);
    QCOMPARE(result.error, error);
    // The QProcess for the request is deleted later, once its output is read, hence the QTRY.
    QTRY_VERIFY(http.findChildren<QProcess *>().isEmpty()); // deleted once read
}

void TestProcessHttp::cookies()
{
    // Expected results: a cookie name ends at the first '=', so "a=b=c" gives a and "b=c". Lines
    // with an empty name, no '=' or a capitalised prefix give no cookie. The line is trimmed
    // outside, but name and value keep inner blanks ("spaced " and " value"). The value is decoded
    // as UTF-8.
    const QByteArray err = "cookie: fw_login=tok\n"
                           "cookie: a=b=c\n"
                           "cookie: =nameless\n"
                           "cookie: noequals\n"
                           "Cookie: upper=case\n"
                           "  cookie:  spaced = value  \n"
                           "cookie: name=Grüße\n"
                           "status: 200\n";
    qputenv("VANTEL_FETCH", QFile::encodeName(writeHelper("{}", err, "exit 0")));
    ProcessHttp http;
    QStringList events;
    connect(&http, &Http::cookie, this, [&events](const QString &name, const QString &value) {
        events << QLatin1Char('[') + name + QStringLiteral("]=[") + value + QLatin1Char(']');
    });
    // Takes only the tag; the remaining arguments of finished are not needed here.
    connect(&http, &Http::finished, this, [&events](int tag) { events << QStringLiteral("finished %1").arg(tag); });
    http.request(3, QStringLiteral("GET"), QStringLiteral("https://example.invalid/"), QByteArray(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("finished 3")), 10000);
    // Every cookie signal comes before finished, in the order of the lines.
    QCOMPARE(events, (QStringList{QStringLiteral("[fw_login]=[tok]"), QStringLiteral("[a]=[b=c]"),
                                  QStringLiteral("[spaced ]=[ value]"), QString::fromUtf8("[name]=[Grüße]"),
                                  QStringLiteral("finished 3")}));
}

void TestProcessHttp::longBodyIsCut_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("passed");

    // The body passes whole up to kMaxAnswerBytes + 1 bytes; at three times the bound, only
    // kMaxAnswerBytes + 1 bytes come through.
    QTest::newRow("at the bound") << kMaxAnswerBytes << kMaxAnswerBytes;
    QTest::newRow("one byte above") << kMaxAnswerBytes + 1 << kMaxAnswerBytes + 1;
    QTest::newRow("far above") << 3 * kMaxAnswerBytes << kMaxAnswerBytes + 1;
}

// The transport holds no more than the client reads, and one byte more,
// so that the client sees the answer was too long.
void TestProcessHttp::longBodyIsCut()
{
    QFETCH(int, size);
    QFETCH(int, passed);
    QByteArray out(size, 'x');
    // A letter that changes every 4096 bytes, so a body cut or joined at the wrong place fails the
    // comparison with out.left.
    for (int i = 0; i < size; i += 4096)
        out[i] = char('a' + (i / 4096) % 26);
    qputenv("VANTEL_FETCH", QFile::encodeName(writeHelper(out, "cookie: a=b\nstatus: 200\n", "exit 0")));
    ProcessHttp http;
    QStringList cookies;
    connect(&http, &Http::cookie, this, [&cookies](const QString &name) { cookies << name; });
    const Outcome result = run(http, 4);
    QCOMPARE(result.count, 1);
    QCOMPARE(result.status, 200);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.body.size(), passed);
    QVERIFY(result.body == out.left(passed));
    // The cookie on stderr still arrives although the body was cut.
    QCOMPARE(cookies, QStringList{QStringLiteral("a")});
}

void TestProcessHttp::childReceivesRequest_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QByteArray>("headerVariable");

    // Headers come as a flat name/value list. Each whole pair becomes "Name: value" in
    // VANTEL_FETCH_HEADERS, pairs are joined by a line feed, and a lone last name is dropped.
    QTest::newRow("session cookie") << QByteArray("{\"a\":1}")
                                    << QStringList{QStringLiteral("Cookie"), QStringLiteral("fw_login=s3cret")}
                                    << QByteArray("Cookie: fw_login=s3cret");
    QTest::newRow("no headers, empty body") << QByteArray() << QStringList() << QByteArray();
    QTest::newRow("odd last element ignored") << QByteArray("[]") << QStringList{QStringLiteral("Cookie")}
                                              << QByteArray();
    QTest::newRow("two pairs") << QByteArray("x")
                               << QStringList{QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("B"),
                                              QStringLiteral("2"), QStringLiteral("C")}
                               << QByteArray("A: 1\nB: 2");
    // A line break would smuggle a header of the sender's choosing.
    QTest::newRow("line break in value") << QByteArray()
                                         << QStringList{QStringLiteral("Cookie"), QStringLiteral("a\nX-Evil: 1"),
                                                        QStringLiteral("B"), QStringLiteral("2")}
                                         << QByteArray("B: 2");
    // Only the pair whose name holds a carriage return is dropped; the pair after it still passes.
    QTest::newRow("carriage return in name") << QByteArray()
                                             << QStringList{QStringLiteral("Co\rokie"), QStringLiteral("a"),
                                                            QStringLiteral("Cookie"), QStringLiteral("fw_login=t")}
                                             << QByteArray("Cookie: fw_login=t");
}

void TestProcessHttp::childReceivesRequest()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, headers);
    QFETCH(QByteArray, headerVariable);

    qputenv("VANTEL_FETCH", QFile::encodeName(writeHelper("ok", "status: 200\n", "exit 0")));
    ProcessHttp http;
    // For these two rows the transport is expected to log this warning about the dropped header.
    if (QTest::currentDataTag() == QByteArray("line break in value")
        || QTest::currentDataTag() == QByteArray("carriage return in name"))
        QTest::ignoreMessage(QtWarningMsg, "vantel: a request header holding a line break was not passed");
    const Outcome result = run(http, 1, body, headers);
    QCOMPARE(result.count, 1);
    QCOMPARE(result.status, 200);

    // The arguments are the same in every row: body and custom headers never appear on the command
    // line, and the last empty element comes from the final NUL.
    const QList<QByteArray> arguments = recorded(QStringLiteral("args")).split('\0');
    QCOMPARE(arguments, (QList<QByteArray>{"--method", "POST", "--url", "https://example.invalid/api/v2/x",
                                           "--header", "Content-Type: application/json",
                                           "--header", "Accept: application/json", ""}));
    QCOMPARE(recorded(QStringLiteral("headers")), headerVariable);
    QCOMPARE(recorded(QStringLiteral("stdin")), body);
}

void TestProcessHttp::inheritedHeadersNeverReachHelper()
{
    // Set in this process's environment, yet the helper finds the variable set and empty, so a
    // value from the parent never reaches it.
    qputenv("VANTEL_FETCH_HEADERS", "X-Inherited: yes");
    qputenv("VANTEL_FETCH", QFile::encodeName(writeHelper("ok", "status: 200\n", "exit 0")));
    ProcessHttp http;
    QCOMPARE(run(http, 1).count, 1);
    QCOMPARE(recorded(QStringLiteral("headers")), QByteArray()); // set, and empty
}

void TestProcessHttp::helperPath_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("path");

    const QString installed = QStringLiteral("/opt/harbour-vantel/bin/vantel-fetch");
    QTest::newRow("unset") << false << QByteArray() << installed;
    // An empty VANTEL_FETCH falls back to the installed path, just as an unset one does.
    QTest::newRow("empty counts as unset") << true << QByteArray() << installed;
    QTest::newRow("chosen") << true << QByteArray("/usr/local/bin/other") << QStringLiteral("/usr/local/bin/other");
}

void TestProcessHttp::helperPath()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QString, path);
    if (set)
        qputenv("VANTEL_FETCH", value);
    else
        qunsetenv("VANTEL_FETCH");
    ProcessHttp http;
    QCOMPARE(http.helperPath(), path);
}

void TestProcessHttp::missingHelperFinishesAtOnce()
{
    const QString missing = dir->filePath(QStringLiteral("absent"));
    // A script that exists but whose execute right is removed on the next line.
    const QString notExecutable = writeHelper("", "", "exit 0");
    QFile::setPermissions(notExecutable, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    for (const QString &path : {missing, notExecutable}) {
        qputenv("VANTEL_FETCH", QFile::encodeName(path));
        ProcessHttp http;
        QSignalSpy finished(&http, &Http::finished);
        http.request(9, QStringLiteral("GET"), QStringLiteral("https://example.invalid/"), "x", QStringList());
        // finished is emitted within request itself, before it returns, so the spy already counts
        // it without an event loop.
        QCOMPARE(finished.count(), 1); // inside the call
        const QList<QVariant> args = finished.takeFirst();
        QCOMPARE(args.at(0).toInt(), 9);
        QCOMPARE(args.at(1).toInt(), 0);
        QCOMPARE(args.at(2).toByteArray(), QByteArray());
        // The error names the path, the same text for an absent file and for one that cannot be
        // executed.
        QCOMPARE(args.at(3).toString(), QStringLiteral("The helper %1 is missing").arg(path));
        QVERIFY(http.findChildren<QProcess *>().isEmpty());
    }
}

void TestProcessHttp::helperThatCannotStartStillFinishes()
{
    // Executable, but its interpreter does not exist: the start fails.
    const QString path = dir->filePath(QStringLiteral("unstartable"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/nonexistent/interpreter\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("VANTEL_FETCH", QFile::encodeName(path));

    ProcessHttp http;
    // The start fails and is still reported through one finished with status 0 and an error text.
    const Outcome result = run(http, 5, "body");
    QCOMPARE(result.count, 1);
    QCOMPARE(result.tag, 5);
    QCOMPARE(result.status, 0);
    QVERIFY(!result.error.isEmpty());
    QTRY_VERIFY(http.findChildren<QProcess *>().isEmpty());
}

void TestProcessHttp::severalRequestsInFlight()
{
    // The slow one finishes last; each outcome keeps its own tag.
    const QString slow = writeHelper("slow", "status: 201\n", "sleep 0.3; exit 0");
    const QString fast = writeHelper("fast", "status: 202\n", "exit 0");
    QMap<int, QByteArray> bodies;
    QList<int> order;
    // Each ProcessHttp keeps the helper path from when it was built, so changing VANTEL_FETCH
    // between the two constructions gives them different scripts.
    qputenv("VANTEL_FETCH", QFile::encodeName(slow));
    ProcessHttp slowHttp;
    qputenv("VANTEL_FETCH", QFile::encodeName(fast));
    ProcessHttp fastHttp;
    for (ProcessHttp *http : {&slowHttp, &fastHttp}) {
        connect(http, &Http::finished, this, [&](int tag, int, const QByteArray &body) {
            bodies.insert(tag, body);
            order << tag;
        });
    }
    slowHttp.request(1, QStringLiteral("GET"), QStringLiteral("u"), QByteArray(), QStringList());
    slowHttp.request(2, QStringLiteral("GET"), QStringLiteral("u"), QByteArray(), QStringList());
    fastHttp.request(3, QStringLiteral("GET"), QStringLiteral("u"), QByteArray(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 10000);
    // The slow helper sleeps 0.3 s, so the last report must be tag 1 or 2, never the fast tag 3.
    QCOMPARE(order.last() == 3, false);
    QCOMPARE(bodies.value(1), QByteArray("slow"));
    QCOMPARE(bodies.value(2), QByteArray("slow"));
    QCOMPARE(bodies.value(3), QByteArray("fast"));
}

void TestProcessHttp::destroyedWithRequestInFlight()
{
    qputenv("VANTEL_FETCH", QFile::encodeName(writeHelper("late", "status: 200\n", "sleep 30; exit 0")));
    auto *http = new ProcessHttp;
    int reports = 0;
    connect(http, &Http::finished, this, [&reports] { ++reports; });
    http->request(1, QStringLiteral("GET"), QStringLiteral("u"), QByteArray(), QStringList());
    // The headers record turns from "<missing>" to empty once the script has started, so the
    // helper is surely running when the object is deleted.
    QTRY_COMPARE(recorded(QStringLiteral("headers")), QByteArray()); // the helper runs
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QProcess: Destroyed while process")));
    QElapsedTimer clock;
    clock.start();
    // Deletion ends the sleeping helper; the check against 10 s shows it did not wait for the 30 s
    // sleep.
    delete http; // the helper is ended, its request dropped
    QVERIFY(clock.elapsed() < 10000);
    // Gives any queued finished signal a chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(reports, 0);
}

VANTEL_TEST_CORE_MAIN(TestProcessHttp)

#include "tst_processhttp.moc"
