/*
 * Checks how Settings persists its values through QSettings. The checks cover the defaults when no
 * file exists, that a set to an unchanged value neither writes nor signals, that a change writes
 * through under a fixed key and signals once, the fuzzy comparison of accuracyLimit, and that the
 * token is written without any signal. They also check the owner-only modes of the file and
 * folder, and that a failed write leaves the file untouched. init deletes the file before every
 * test. valuesAfterRestart reruns this same executable with VANTEL_SETTINGS_CHILD set; main then
 * prints the six stored values, pipe-separated, instead of running the tests.
 */
#include "filemode.h"
#include "filesizelimit.h"
#include "settings.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

namespace {
// A missing or unreadable file yields an empty array, so comparisons of file contents also work
// when no file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void defaultsWithoutFile();
    void unchangedValueWritesNothing_data();
    void unchangedValueWritesNothing();
    void changedValueWritesAndSignals_data();
    void changedValueWritesAndSignals();
    void accuracyLimitComparesFuzzily();
    void tokenIsAlwaysWrittenSilently();
    void fileIsOwnerOnlyAfterWrite();
    void fileIsOwnerOnlyAfterConstruction();
    void valuesSurviveRestart();
    void folderAndFileOwnerOnlyFromFirstWrite();
    void failedWriteLosesNothing_data();
    void failedWriteLosesNothing();

private:
    static QString settingsPath();
    static int fileMode();
    // The values a second process of the app reads.
    static QString valuesAfterRestart();
};

QString TestSettings::settingsPath()
{
    // Asked once: every QSettings made on the file writes what another one
    // in the process could not store yet.
    static const QString path = QSettings(QStringLiteral("harbour-vantel"), QStringLiteral("harbour-vantel")).fileName();
    return path;
}

int TestSettings::fileMode()
{
    // The mask keeps the permission bits together with setuid, setgid and sticky, so a st_mode of
    // 0100600 gives 0600; -1 means the stat failed, for example because the file is missing.
    struct stat st;
    if (::stat(QFile::encodeName(settingsPath()).constData(), &st) != 0)
        return -1;
    return st.st_mode & 07777;
}

void TestSettings::init()
{
    // Each test starts without a file, so Settings begins from its defaults and earlier tests
    // leave no state behind.
    QFile::remove(settingsPath());
}

void TestSettings::defaultsWithoutFile()
{
    Settings settings;
    QCOMPARE(settings.email(), QString());
    QCOMPARE(settings.token(), QString());
    QCOMPARE(settings.uploadAutomatically(), true);
    QCOMPARE(settings.keepDisplayOn(), false);
    QCOMPARE(settings.accuracyLimit(), 50.0);
    QCOMPARE(settings.colorTheme(), 2);
    // Constructing Settings and reading every getter must not create the file.
    QVERIFY(!QFile::exists(settingsPath()));
}

// Each row sets a property to its default (or a value stored first) and
// expects neither a write nor a signal.
void TestSettings::unchangedValueWritesNothing_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("storedFirst");
    QTest::newRow("email empty") << "email" << QVariant(QString()) << false;
    QTest::newRow("uploadAutomatically") << "uploadAutomatically" << QVariant(true) << false;
    QTest::newRow("keepDisplayOn") << "keepDisplayOn" << QVariant(false) << false;
    QTest::newRow("accuracyLimit") << "accuracyLimit" << QVariant(50.0) << false;
    QTest::newRow("colorTheme") << "colorTheme" << QVariant(2) << false;
    QTest::newRow("stored email") << "email" << QVariant(QStringLiteral("rad@example.org")) << true;
    QTest::newRow("stored uploadAutomatically") << "uploadAutomatically" << QVariant(false) << true;
    QTest::newRow("stored keepDisplayOn") << "keepDisplayOn" << QVariant(true) << true;
    QTest::newRow("stored accuracyLimit") << "accuracyLimit" << QVariant(12.25) << true;
    QTest::newRow("stored colorTheme") << "colorTheme" << QVariant(0) << true;
}

void TestSettings::unchangedValueWritesNothing()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(bool, storedFirst);
    // A temporary Settings stores the value first, and the instance below then reads it back as
    // its current value.
    if (storedFirst)
        QVERIFY(Settings().setProperty(qPrintable(property), value));
    Settings settings;
    // Every write restricts the file again, so a wider mode shows that none happened.
    if (storedFirst)
        QVERIFY(::chmod(QFile::encodeName(settingsPath()).constData(), 0644) == 0);
    // The "2" prefix matches what the SIGNAL macro produces, which QSignalSpy's string constructor
    // expects; the notify signal is looked up by property name, so one test body serves every row.
    QSignalSpy anySignal(&settings, settings.metaObject()->property(
        settings.metaObject()->indexOfProperty(qPrintable(property))).notifySignal().methodSignature().prepend("2"));
    QVERIFY(settings.setProperty(qPrintable(property), value));
    QCOMPARE(anySignal.count(), 0);
    QCOMPARE(settings.property(qPrintable(property)), value);
    if (storedFirst)
        QCOMPARE(fileMode(), 0644);
    else
        QVERIFY(!QFile::exists(settingsPath()));
}

void TestSettings::changedValueWritesAndSignals_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("email") << "email" << "account/email" << QVariant(QStringLiteral("rad@example.org"));
    QTest::newRow("uploadAutomatically") << "uploadAutomatically" << "upload/automatic" << QVariant(false);
    QTest::newRow("keepDisplayOn") << "keepDisplayOn" << "display/keepOn" << QVariant(true);
    QTest::newRow("accuracyLimit") << "accuracyLimit" << "recording/accuracyLimit" << QVariant(25.5);
    QTest::newRow("colorTheme") << "colorTheme" << "display/colorTheme" << QVariant(0);
}

void TestSettings::changedValueWritesAndSignals()
{
    QFETCH(QString, property);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    Settings settings;
    const QMetaProperty meta = settings.metaObject()->property(
        settings.metaObject()->indexOfProperty(qPrintable(property)));
    QSignalSpy spy(&settings, meta.notifySignal().methodSignature().prepend("2"));
    QVERIFY(settings.setProperty(qPrintable(property), value));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(settings.property(qPrintable(property)), value);
    // Written through to the file at once, not merely cached.
    QSettings file(settingsPath(), QSettings::NativeFormat);
    // The comparison goes through strings, so false is checked as "false", 25.5 as "25.5" and 0 as
    // "0".
    QCOMPARE(file.value(key).toString(), value.toString());
}

void TestSettings::accuracyLimitComparesFuzzily()
{
    Settings settings;
    // Setting 0.0 first moves the limit away from its default of 50, so the spy only sees the sets
    // that follow.
    settings.setAccuracyLimit(0.0);
    QSignalSpy spy(&settings, &Settings::accuracyLimitChanged);
    settings.setAccuracyLimit(0.0);
    QCOMPARE(spy.count(), 0);
    // Near zero any nonzero value must count as a change, even 1e-300.
    settings.setAccuracyLimit(1e-300);
    QCOMPARE(spy.count(), 1);

    settings.setAccuracyLimit(30.0);
    spy.clear();
    // At 30 a relative difference of 5e-13 counts as equal and keeps the stored 30.0 exactly,
    // while 1e-9 counts as a change, so the threshold lies between the two.
    settings.setAccuracyLimit(30.0 * (1 + 5e-13));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(settings.accuracyLimit(), 30.0);
    settings.setAccuracyLimit(30.0 * (1 + 1e-9));
    QCOMPARE(spy.count(), 1);
}

void TestSettings::tokenIsAlwaysWrittenSilently()
{
    Settings settings;
    QList<QSignalSpy *> spies;
    // Every property with a notify signal gets a spy, so a signal from any of them during token
    // writes would show up.
    for (int i = 0; i < settings.metaObject()->propertyCount(); ++i) {
        const QMetaProperty p = settings.metaObject()->property(i);
        if (p.hasNotifySignal())
            spies << new QSignalSpy(&settings, p.notifySignal().methodSignature().prepend("2"));
    }
    settings.setToken(QString());
    // Even an unchanged (empty) token is written.
    QVERIFY(QFile::exists(settingsPath()));
    settings.setToken(QStringLiteral("abc"));
    settings.setToken(QStringLiteral("abc"));
    QCOMPARE(settings.token(), QStringLiteral("abc"));
    for (QSignalSpy *s : spies)
        QCOMPARE(s->count(), 0);
    qDeleteAll(spies);
}

void TestSettings::fileIsOwnerOnlyAfterWrite()
{
    Settings settings;
    // The first write creates the file; the chmod then widens it to 0664, and any later write,
    // here the token, must bring it back to 0600.
    settings.setColorTheme(7);
    QVERIFY(::chmod(QFile::encodeName(settingsPath()).constData(), 0664) == 0);
    settings.setToken(QStringLiteral("secret"));
    QCOMPARE(fileMode(), 0600);
}

void TestSettings::fileIsOwnerOnlyAfterConstruction()
{
    {
        Settings settings;
        settings.setEmail(QStringLiteral("a@b.c"));
    }
    QVERIFY(::chmod(QFile::encodeName(settingsPath()).constData(), 0644) == 0);
    QCOMPARE(fileMode(), 0644);
    // Only constructing Settings, with no write, must tighten the mode of an existing file.
    Settings settings;
    QCOMPARE(fileMode(), 0600);
}

QString TestSettings::valuesAfterRestart()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTEL_SETTINGS_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("VANTEL_TEST_KEEP_HOME"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // The child inherits this process's environment; because it skips isolateHome, it must find
    // the parent's file through what it inherited.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    // A timeout after 30 seconds or a nonzero exit returns a marker text, so the following
    // QCOMPARE fails with a readable value instead of empty output.
    if (!child.waitForFinished(30000) || child.exitCode() != 0)
        return QStringLiteral("(no answer)");
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

void TestSettings::valuesSurviveRestart()
{
    {
        Settings settings;
        settings.setEmail(QStringLiteral("Rad@Example.org"));
        settings.setToken(QStringLiteral("tok"));
        settings.setUploadAutomatically(false);
        settings.setKeepDisplayOn(true);
        settings.setAccuracyLimit(12.25);
        // Leaving the block destroys the instance before the child starts reading; the mixed-case
        // email checks that the case is kept.
        settings.setColorTheme(1);
    }
    QCOMPARE(valuesAfterRestart(), QStringLiteral("Rad@Example.org|tok|false|true|12.25|1"));
}

// On a fresh install the folder and the file holding the token are the
// user's alone under the usual umask, the folder included.
void TestSettings::folderAndFileOwnerOnlyFromFirstWrite()
{
    // Creating the folder and the file under the usual umask is what this test checks.
    const FileMode::UsualUmask umask;
    const QString folder = QFileInfo(settingsPath()).path();
    QVERIFY(QDir(folder).removeRecursively());
    Settings settings;
    // Construction alone must not create the folder; the first write creates it.
    QVERIFY(!QFileInfo::exists(folder));
    settings.setToken(QStringLiteral("secret"));
    QCOMPARE(FileMode::of(folder), 0700);
    QCOMPARE(fileMode(), 0600);
    // With Hidden set, a leftover lock or temporary file would also be listed, so only the
    // settings file may remain.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(settingsPath()).fileName()});
}

void TestSettings::failedWriteLosesNothing_data()
{
    QTest::addColumn<int>("tokenLength");
    QTest::addColumn<int>("limit"); // bytes a file may have while the write fails

    // The lock file beside it still fits; the text does not.
    QTest::newRow("cut within the text") << 3000 << 1024;
    // More than Qt's write buffer holds, so part of it is written before the flush.
    QTest::newRow("cut after a full buffer") << 40000 << 20000;
}

// A write that cannot complete leaves the file as it was, and the value
// goes to the file with the next write that does.
void TestSettings::failedWriteLosesNothing()
{
    QFETCH(int, tokenLength);
    QFETCH(int, limit);
    const QString token(tokenLength, QLatin1Char('t'));
    Settings settings;
    settings.setEmail(QStringLiteral("Rad@Example.org"));
    settings.setToken(token);
    settings.setColorTheme(1);
    const QByteArray before = readAll(settingsPath());
    QVERIFY(before.size() > limit);
    const QStringList filesBefore = QDir(QFileInfo(settingsPath()).path()).entryList(QDir::Files | QDir::Hidden);

    {
        // The limit applies only inside this block and is lifted before the file is compared
        // below.
        const FileSizeLimit full {rlim_t(limit)};
        QSignalSpy spy(&settings, &Settings::colorThemeChanged);
        // The failed write still signals and keeps the new value in memory, so the app goes on
        // using 5.
        settings.setColorTheme(5);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(settings.colorTheme(), 5); // for the rest of the run
    }
    QCOMPARE(readAll(settingsPath()), before);
    QCOMPARE(QDir(QFileInfo(settingsPath()).path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    // The child still reads colorTheme 1, and the defaults true for uploadAutomatically and 50 for
    // accuracyLimit, which prints as "50".
    QCOMPARE(valuesAfterRestart(), QStringLiteral("Rad@Example.org|%1|true|false|50|1").arg(token));

    // The next write that succeeds also carries the pending colorTheme 5 to the file.
    settings.setKeepDisplayOn(true);
    QCOMPARE(valuesAfterRestart(), QStringLiteral("Rad@Example.org|%1|true|true|50|5").arg(token));
    QCOMPARE(fileMode(), 0600);
}

int main(int argc, char **argv)
{
    // The temporary folder must exist before isolateHome uses it and must outlive the test run.
    QTemporaryDir home;
    const bool child = qEnvironmentVariableIsSet("VANTEL_SETTINGS_CHILD");
    // The child skips the isolation so that it reads the file the parent wrote.
    if (!child)
        TestEnv::isolateHome(home);
    QCoreApplication app(argc, argv);
    // Organization and application names are set before any Settings is constructed, because
    // Settings is first created after this point.
    app.setOrganizationName(QStringLiteral("harbour-vantel"));
    app.setApplicationName(QStringLiteral("harbour-vantel"));
    if (child) {
        // A second process reads what the first one stored.
        Settings settings;
        QTextStream(stdout) << settings.email() << '|' << settings.token() << '|'
                            << (settings.uploadAutomatically() ? "true" : "false") << '|'
                            << (settings.keepDisplayOn() ? "true" : "false") << '|'
                            << settings.accuracyLimit() << '|' << settings.colorTheme() << '\n';
        // The child exits here without running any test, with code 0, which valuesAfterRestart
        // requires.
        return 0;
    }
    TestSettings tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_settings.moc"
