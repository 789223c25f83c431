#ifndef TESTMAIN_H
#define TESTMAIN_H

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

// Every test process gets a private home for settings and data, so that
// nothing a test writes touches the machine's user or another test.
// The directory is handed on to child processes through the environment.
namespace TestEnv {
inline void isolateHome(const QTemporaryDir &dir)
{
    const QByteArray root = dir.path().toLocal8Bit();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(dir.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
}

namespace TestEnv {
// The test program started again as a child process of itself, as a second
// start of the app would be: `child` runs with the app's names, in the
// environment its parent gave it, instead of the tests.
template <typename Child>
int runChild(int argc, char **argv, Child child)
{
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("harbour-vantel"));
    app.setApplicationName(QStringLiteral("harbour-vantel"));
    return child();
}
}

// For the prologue of VANTEL_TEST_MAIN_WITH: runs `Child` instead of the
// tests when the first argument is `Arg`.
#define VANTEL_CHILD_MODE(Arg, Child)                                \
    if (argc > 1 && qstrcmp(argv[1], Arg) == 0)                      \
        return TestEnv::runChild(argc, argv, Child)

// Like QTEST_MAIN / QTEST_GUILESS_MAIN, with an isolated home. A test that
// needs a child process of its own defines `childMain` hooks itself.
// `Prologue` runs first, while the process has one thread.
#define VANTEL_TEST_MAIN_WITH(AppClass, TestObject, Prologue)        \
    int main(int argc, char **argv)                                  \
    {                                                                \
        Prologue;                                                    \
        QTemporaryDir home;                                          \
        if (!qEnvironmentVariableIsSet("VANTEL_TEST_KEEP_HOME"))     \
            TestEnv::isolateHome(home);                              \
        AppClass app(argc, argv);                                    \
        app.setOrganizationName(QStringLiteral("harbour-vantel"));   \
        app.setApplicationName(QStringLiteral("harbour-vantel"));    \
        TestObject tc;                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                   \
        return QTest::qExec(&tc, argc, argv);                        \
    }

#define VANTEL_TEST_MAIN_IMPL(AppClass, TestObject) VANTEL_TEST_MAIN_WITH(AppClass, TestObject, (void)0)
#define VANTEL_TEST_MAIN(TestObject) VANTEL_TEST_MAIN_IMPL(QGuiApplication, TestObject)
#define VANTEL_TEST_CORE_MAIN(TestObject) VANTEL_TEST_MAIN_IMPL(QCoreApplication, TestObject)

#endif
