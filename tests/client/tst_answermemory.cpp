#include "api.h"
#include "apitestaccess.h"
#include "http.h"
#include "serviceurl.h"
#include "settings.h"
#include "testmain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

// The app's peak memory for one answer of the worst shapes, at the most the
// client reads and above it. A child process of this program does nothing
// but that one request, through the real transport and a stand-in helper
// that writes the answer, and reports its own peak (VmHWM) at its end.
class TestAnswerMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void peak_data();
    void peak();

private:
    QTemporaryDir dir;
    QString helper;
};

// In place of the app's own: requests of this program name loopback only,
// and the stand-in helper contacts nothing at all.
QString serviceBaseUrl()
{
    return QStringLiteral("https://127.0.0.1:9/api/v2");
}

namespace {
constexpr qint64 kPeakLimitKiB = 512 * 1024;
// What the fetch helper itself writes at most.
constexpr int kHelperLimit = 64 * 1024 * 1024;
constexpr int kChildMilliseconds = 120000;
constexpr char kChildArg[] = "--child";

// An accepted News answer whose data is a list of `unit`, padded with
// blanks to exactly `size` bytes.
QByteArray answerOf(const QByteArray &unit, int size, int *elements)
{
    const QByteArray head = R"({"success":true,"data":[)";
    const QByteArray tail = "]}";
    const int count = int((size - head.size() - tail.size() + 1) / (unit.size() + 1));
    QByteArray body;
    body.reserve(size);
    body += head;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            body += ',';
        body += unit;
    }
    body += tail;
    body += QByteArray(size - body.size(), ' ');
    *elements = count;
    return body;
}

qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The child: one News request, as the app would make it, then its figures
// on standard output: the answer's element count, the peak, lastError.
int childMain()
{
    Settings settings;
    Api api(&settings, nullptr);
    ApiTestAccess::storeToken(api, QStringLiteral("T"));
    ApiTestAccess::sendJson(api, RequestKind::News, QStringLiteral("GET"), QStringLiteral("/newsevents"), {});
    while (api.busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    std::printf("%d %lld\n%s\n", api.readNews().size(), peakKiB(), api.readLastError().toUtf8().constData());
    return 0;
}
}

void TestAnswerMemory::initTestCase()
{
    QVERIFY(dir.isValid());
    helper = dir.filePath(QStringLiteral("vantel-fetch"));
    QFile script(helper);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ncat > /dev/null\ncat \"$VANTEL_TEST_ANSWER\"\necho 'status: 200' >&2\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void TestAnswerMemory::peak_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("size");

    const QByteArray nested = QByteArray(498, '[') + '0' + QByteArray(498, ']'); // 500 deep with the envelope
    QTest::newRow("integers at the bound") << QByteArray("0") << kMaxAnswerBytes;
    QTest::newRow("empty objects at the bound") << QByteArray("{}") << kMaxAnswerBytes;
    QTest::newRow("small objects at the bound") << QByteArray(R"({"a":0})") << kMaxAnswerBytes;
    QTest::newRow("arrays 500 deep at the bound") << nested << kMaxAnswerBytes;
    QTest::newRow("just above the bound") << nested << kMaxAnswerBytes + 1;
    QTest::newRow("the helper's limit") << nested << kHelperLimit;
}

void TestAnswerMemory::peak()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, size);
    const bool read = size <= kMaxAnswerBytes;

    int elements = 0;
    const QString answer = dir.filePath(QStringLiteral("answer.json"));
    {
        QFile file(answer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(answerOf(unit, size, &elements)), qint64(size));
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTEL_FETCH"), helper);
    environment.insert(QStringLiteral("VANTEL_TEST_ANSWER"), answer);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kChildArg)});
    QVERIFY(child.waitForFinished(kChildMilliseconds));
    const QByteArray errors = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, errors.constData());

    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    const QList<QByteArray> figures = lines.value(0).split(' ');
    const int parsed = figures.value(0).toInt();
    const qint64 peak = figures.value(1).toLongLong();
    qInfo("%d elements read, peak %lld MiB", parsed, peak / 1024);
    QCOMPARE(parsed, read ? elements : 0);
    QCOMPARE(QString::fromUtf8(lines.value(1)),
             read ? QString() : QStringLiteral("The server answered something unexpected (200)"));
    QVERIFY(peak > 0);
    QVERIFY2(peak < kPeakLimitKiB, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
}

VANTEL_TEST_MAIN_WITH(QCoreApplication, TestAnswerMemory, VANTEL_CHILD_MODE(kChildArg, childMain))

#include "tst_answermemory.moc"
