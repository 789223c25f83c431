#include "api.h"
#include "apitestaccess.h"
#include "recordinghttp.h"
#include "settings.h"
#include "smallstorage.h"
#include "testmain.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The request log on a data folder that is full: a line is written whole
// or not at all, never cut short for the next one to run into.
class TestLogStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lineOnAFullDisk_data();
    void lineOnAFullDisk();

private:
    QString logPath() const;

    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<SmallStorage::Tmpfs> storage;
    Settings *settings = nullptr;
    Api *api = nullptr;
};

namespace {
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
}

void TestLogStorage::init()
{
    if (!SmallStorage::available())
        QSKIP(qPrintable(SmallStorage::unavailableReason()));
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    storage.reset(new SmallStorage::Tmpfs(dir->filePath(QStringLiteral("data")), 1024 * 1024));
    QVERIFY2(storage->isMounted(), qPrintable(storage->error()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(storage->folder()));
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

VANTEL_TEST_MAIN_WITH(QGuiApplication, TestLogStorage, SmallStorage::enterPrivateMounts())

#include "tst_logstorage.moc"
