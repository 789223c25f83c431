#include "api.h"
#include "apitestaccess.h"
#include "faultinjection.h"
#include "recordinghttp.h"
#include "settings.h"
#include "smallstorage.h"
#include "testmain.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

// The request log on a data folder that is full, and written by two
// processes of the app at once: a line is written whole or not at all,
// never cut short for the next one to run into, and taking a line back
// never takes another process's line with it.
class TestLogStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lineOnAFullDisk_data();
    void lineOnAFullDisk();
    void otherProcessLineStaysWhole_data();
    void otherProcessLineStaysWhole();
    void stoppedHolderStallsNoCall();
    void fifoAtTheLog();

private:
    QString logPath() const;

    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<SmallStorage::Tmpfs> storage;
    Settings *settings = nullptr;
    Api *api = nullptr;
};

namespace {
const char kAppendChildArg[] = "--append-log";

// A second start of the app that logs the line it is given and ends.
int appendChild()
{
    Settings settings;
    Api api(new RecordingHttp, &settings, nullptr);
    ApiTestAccess::appendHistory(api, QCoreApplication::arguments().value(2));
    return 0;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One whole line of the log as appendHistory writes it.
bool isStampedLine(const QByteArray &bytes, const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)\n$"));
    const QRegularExpressionMatch match = stamp.match(QString::fromUtf8(bytes));
    return match.hasMatch() && match.captured(1) == line;
}

// The log's lines without their time stamps; "torn: ..." for bytes that
// are no whole line.
QStringList linesOf(const QByteArray &bytes)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$"));
    QStringList lines;
    for (const QString &line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = stamp.match(line);
        lines << (match.hasMatch() ? match.captured(1) : QStringLiteral("torn: ") + line);
    }
    if (lines.last() == QLatin1String("torn: "))
        lines.removeLast(); // after the last line feed
    return lines;
}

// Whether a child has come to a stop or to its end, waiting up to `ms`.
bool waitStoppedOrEnded(QProcess &child, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (child.waitForFinished(5) || child.state() == QProcess::NotRunning)
            return true;
        if (FaultInjection::waitStopped(child.processId(), 0))
            return true;
    }
    return false;
}

bool isStopped(const QProcess &child)
{
    return child.state() != QProcess::NotRunning && FaultInjection::waitStopped(child.processId(), 0);
}

bool endedWell(QProcess &child)
{
    return (child.state() == QProcess::NotRunning || child.waitForFinished(30000))
        && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}
}

void TestLogStorage::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir->filePath(QStringLiteral("data"))));
    settings = new Settings;
    api = new Api(new RecordingHttp, settings, nullptr);
}

void TestLogStorage::cleanup()
{
    delete api;
    api = nullptr;
    delete settings;
    settings = nullptr;
    storage.reset();
    dir.reset();
}

QString TestLogStorage::logPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/verlauf.log");
}

void TestLogStorage::lineOnAFullDisk_data()
{
    QTest::addColumn<int>("logSize");    // bytes of whole lines in the log before
    QTest::addColumn<int>("freeBlocks"); // left on the file system
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("fits");

    const int block = int(SmallStorage::kBlock);
    QTest::newRow("ten bytes left in the last block") << 2 * block - 10 << 0 << 40 << false;
    QTest::newRow("the last block full") << 2 * block << 0 << 40 << false;
    QTest::newRow("a block more, the line longer") << 2 * block - 10 << 1 << block + 100 << false;
    QTest::newRow("room left in the last block") << 2 * block - 100 << 0 << 40 << true;
}

void TestLogStorage::lineOnAFullDisk()
{
    QFETCH(int, logSize);
    QFETCH(int, freeBlocks);
    QFETCH(int, lineLength);
    QFETCH(bool, fits);

    if (!SmallStorage::available())
        QSKIP(qPrintable(SmallStorage::unavailableReason()));
    storage.reset(new SmallStorage::Tmpfs(dir->filePath(QStringLiteral("small")), 1024 * 1024));
    QVERIFY2(storage->isMounted(), qPrintable(storage->error()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(storage->folder()));

    QDir().mkpath(QFileInfo(logPath()).path());
    const QByteArray before = QByteArray(logSize - 1, 'a') + '\n';
    {
        QFile log(logPath());
        QVERIFY(log.open(QIODevice::WriteOnly));
        QCOMPARE(log.write(before), qint64(before.size()));
    }
    QVERIFY(storage->leaveFree(freeBlocks));

    const QString line(lineLength, QLatin1Char('x'));
    ApiTestAccess::appendHistory(*api, line);
    const QByteArray written = readAll(logPath());
    QVERIFY(written.startsWith(before));
    if (fits)
        QVERIFY(isStampedLine(written.mid(before.size()), line));
    else
        QCOMPARE(written.size(), before.size());

    // With room again, the next line follows whole.
    QVERIFY(storage->leaveFree(16));
    ApiTestAccess::appendHistory(*api, QStringLiteral("next line"));
    const QByteArray after = readAll(logPath());
    QVERIFY(after.startsWith(written));
    QVERIFY(isStampedLine(after.mid(written.size()), QStringLiteral("next line")));
}

void TestLogStorage::otherProcessLineStaysWhole_data()
{
    QTest::addColumn<QString>("faults");      // of the first process
    QTest::addColumn<bool>("stops");          // the first process, holding the log
    QTest::addColumn<bool>("secondHeld");     // the second process, once it found the log taken
    QTest::addColumn<int>("logSize");         // bytes of whole lines before
    QTest::addColumn<QStringList>("written"); // "A", "B": whose lines follow them
    QTest::addColumn<bool>("rotated");        // the lines before moved aside

    // A held second process is let go once the first has let go of the log.
    QTest::newRow("a short write cut back while the other waits")
        << "write@verlauf.log#1=short;write@verlauf.log#1=ENOSPC;ftruncate@verlauf.log#1=stop" << true << true
        << 100 << QStringList{"B"} << false;
    QTest::newRow("the other waits for a whole line")
        << "write@verlauf.log#1=stop" << true << true << 100 << QStringList{"A", "B"} << false;
    QTest::newRow("both find the log full")
        << "rename@verlauf.log.alt#1=stop" << true << true << 65537 << QStringList{"A", "B"} << true;
    QTest::newRow("the other finds the new log")
        << "write@verlauf.log#1=stop" << true << true << 65537 << QStringList{"A", "B"} << true;
    // A holder that stays stopped costs the other its line, not its run.
    QTest::newRow("the other gives up on a stopped holder")
        << "write@verlauf.log#1=stop" << true << false << 100 << QStringList{"A"} << false;
    // Alone: the first process must not come to the cut at all.
    QTest::newRow("a write that wrote nothing")
        << "write@verlauf.log#1=ENOSPC;ftruncate@verlauf.log#1=stop" << false << false << 100 << QStringList()
        << false;
    // Taken as had, a refused lock would let the line through.
    QTest::newRow("the lock refused") << "flock@verlauf.log=ENOLCK" << false << false << 100 << QStringList()
                                      << false;
}

void TestLogStorage::otherProcessLineStaysWhole()
{
    QFETCH(QString, faults);
    QFETCH(bool, stops);
    QFETCH(bool, secondHeld);
    QFETCH(int, logSize);
    QFETCH(QStringList, written);
    QFETCH(bool, rotated);

    QDir().mkpath(QFileInfo(logPath()).path());
    const QByteArray before = QByteArray(logSize - 1, 'a') + '\n';
    {
        QFile log(logPath());
        QVERIFY(log.open(QIODevice::WriteOnly));
        QCOMPARE(log.write(before), qint64(before.size()));
    }
    // Long lines, so that half of one is plainly torn.
    const QMap<QString, QString> lines = {{"A", QStringLiteral("line of A ") + QString(300, QLatin1Char('a'))},
                                          {"B", QStringLiteral("line of B ") + QString(300, QLatin1Char('b'))}};
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString program = QCoreApplication::applicationFilePath();

    QProcess first;
    first.setProcessEnvironment(FaultInjection::withFaults(env, faults));
    first.start(program, {QString::fromLatin1(kAppendChildArg), lines.value("A")});
    QVERIFY(first.waitForStarted());
    QVERIFY(waitStoppedOrEnded(first, 30000));
    QCOMPARE(isStopped(first), stops);

    QProcess second;
    if (stops) {
        const QString held = QStringLiteral("flock@verlauf.log#2=stop");
        second.setProcessEnvironment(secondHeld ? FaultInjection::withFaults(env, held) : env);
        second.start(program, {QString::fromLatin1(kAppendChildArg), lines.value("B")});
        QVERIFY(second.waitForStarted());
        QVERIFY(waitStoppedOrEnded(second, 30000));
        ::kill(pid_t(first.processId()), SIGCONT);
        QVERIFY(endedWell(first));
        if (isStopped(second))
            ::kill(pid_t(second.processId()), SIGCONT);
        QVERIFY(endedWell(second));
    } else {
        QVERIFY(endedWell(first));
    }

    QStringList expected;
    for (const QString &who : written)
        expected << lines.value(who);
    const QByteArray log = readAll(logPath());
    if (rotated) {
        QCOMPARE(readAll(logPath() + QStringLiteral(".alt")), before);
        QCOMPARE(linesOf(log), expected);
    } else {
        QVERIFY(!QFile::exists(logPath() + QStringLiteral(".alt")));
        QVERIFY(log.startsWith(before));
        QCOMPARE(linesOf(log.mid(before.size())), expected);
    }
}

// Another process of the app stopped while it holds the log (a debugger, a
// frozen cgroup): a scene call that logs several lines returns at once,
// its lines are lost, and lines are logged again once the holder goes on.
void TestLogStorage::stoppedHolderStallsNoCall()
{
    QDir().mkpath(QFileInfo(logPath()).path());
    const QByteArray before = "a line before\n";
    {
        QFile log(logPath());
        QVERIFY(log.open(QIODevice::WriteOnly));
        QCOMPARE(log.write(before), qint64(before.size()));
    }
    QProcess holder;
    holder.setProcessEnvironment(
        FaultInjection::withFaults(QProcessEnvironment::systemEnvironment(), QStringLiteral("write@verlauf.log#1=stop")));
    holder.start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(kAppendChildArg), QStringLiteral("line of the holder")});
    QVERIFY(holder.waitForStarted());
    QVERIFY(waitStoppedOrEnded(holder, 30000));
    QVERIFY(isStopped(holder));

    ApiTestAccess::sessionToken(*api) = QStringLiteral("token");
    auto *http = static_cast<RecordingHttp *>(ApiTestAccess::transport(*api));
    QElapsedTimer clock;
    clock.start();
    api->fetchNews(); // three requests, a line each
    for (int i = 0; i < 200; ++i)
        ApiTestAccess::appendHistory(*api, QStringLiteral("more"));
    // Unnoticeable, with room for a loaded machine; even a short wait for
    // each of these lines would take seconds.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(http->requests.size(), 3);

    ::kill(pid_t(holder.processId()), SIGCONT);
    QVERIFY(endedWell(holder));
    api->fetchNews();
    const QByteArray log = readAll(logPath());
    QVERIFY(log.startsWith(before));
    QCOMPARE(linesOf(log.mid(before.size())),
             (QStringList{QStringLiteral("line of the holder"),
                          QStringLiteral("-> GET /newsevents"), QStringLiteral("-> GET /sponsors"),
                          QStringLiteral("-> GET /notifications")}));
}

// Nothing reads a FIFO put at the log's name: opening it to write would
// wait for a reader for good.
void TestLogStorage::fifoAtTheLog()
{
    QDir().mkpath(QFileInfo(logPath()).path());
    QCOMPARE(::mkfifo(QFile::encodeName(logPath()).constData(), 0600), 0);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kAppendChildArg), QStringLiteral("a line")});
    QVERIFY(child.waitForStarted());
    const bool ended = child.waitForFinished(20000);
    if (!ended)
        child.kill();
    QVERIFY(ended);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(QFileInfo(logPath()).exists());
}

VANTEL_TEST_MAIN_WITH(QGuiApplication, TestLogStorage,
                      VANTEL_CHILD_MODE(kAppendChildArg, appendChild); SmallStorage::enterPrivateMounts())

#include "tst_logstorage.moc"
