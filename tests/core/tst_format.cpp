/*
 * Checks that Format renders distances, durations, speeds and dates the way the default locale and
 * time zone dictate, and that Farben hands out fixed colours. Most test functions are data-driven:
 * a _data slot lists a locale, an input and the expected text, and the test sets QLocale's default
 * before calling a fresh Format, so Format must read the default locale at call time. cleanup puts
 * the C locale back after every test, and the time-zone test changes TZ only around its own calls.
 */
#include "farben.h"
#include "format.h"
#include "testmain.h"

#include <QLocale>
#include <QtTest>

#include <ctime>

class TestFormat : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void kilometres_data();
    void kilometres();
    void metres_data();
    void metres();
    void duration_data();
    void duration();
    void speed_data();
    void speed();
    void invalidTimesAreEmpty();
    void localDayOfUtcTime_data();
    void localDayOfUtcTime();
    void palette();

private:
    // Setting TZ alone does not affect a running process; tzset makes the C library re-read it, so
    // later local-time conversions use the new zone.
    static void useZone(const QByteArray &zone)
    {
        qputenv("TZ", zone);
        tzset();
    }
};

void TestFormat::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

void TestFormat::kilometres_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("metres");
    QTest::addColumn<QString>("text");
    QTest::newRow("en 0") << "en_US" << 0.0 << "0.00";
    QTest::newRow("en 1234") << "en_US" << 1234.0 << "1.23";
    // 9999 m is 9.999 km, which rounds to 10.00 but keeps two decimals; the next row, at exactly
    // 10000 m, shows that the switch to one decimal goes by the input, not the rounded value.
    QTest::newRow("en 9999 keeps two decimals") << "en_US" << 9999.0 << "10.00";
    QTest::newRow("en 10000") << "en_US" << 10000.0 << "10.0";
    QTest::newRow("en grouping") << "en_US" << 1234567.0 << "1,234.6";
    QTest::newRow("de 1234") << "de_DE" << 1234.0 << "1,23";
    QTest::newRow("de grouping") << "de_DE" << 1234567.0 << "1.234,6";
    // The scene hands over undefined as NaN; none of these is a distance.
    QTest::newRow("NaN as 0") << "en_US" << qQNaN() << "0.00";
    QTest::newRow("+inf as 0") << "en_US" << qInf() << "0.00";
    QTest::newRow("-inf as 0") << "de_DE" << -qInf() << "0,00";
}

void TestFormat::kilometres()
{
    QFETCH(QString, locale);
    QFETCH(double, metres);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(Format().kilometres(metres), text);
}

void TestFormat::metres_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("metres");
    QTest::addColumn<QString>("text");
    QTest::newRow("en 0.4") << "en_US" << 0.4 << "0";
    // Halves round towards the larger value: 1234.5 gives 1,235 and 999.5 gives 1,000 with
    // grouping, while -0.5 must give 0, not -0 or -1.
    QTest::newRow("en half up") << "en_US" << 1234.5 << "1,235";
    QTest::newRow("en 999.5") << "en_US" << 999.5 << "1,000";
    QTest::newRow("de half up") << "de_DE" << 1234.5 << "1.235";
    QTest::newRow("en negative half") << "en_US" << -0.5 << "0";
    QTest::newRow("NaN as 0") << "en_US" << qQNaN() << "0";
    QTest::newRow("+inf as 0") << "en_US" << qInf() << "0";
    QTest::newRow("-inf as 0") << "en_US" << -qInf() << "0";
    // Beyond any 64-bit integer: a whole number as it stands, not a wrapped one.
    QTest::newRow("1e19") << "en_US" << 1e19 << "10,000,000,000,000,000,000";
    QTest::newRow("-1e19") << "en_US" << -1e19 << "-10,000,000,000,000,000,000";
}

void TestFormat::metres()
{
    QFETCH(QString, locale);
    QFETCH(double, metres);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(Format().metres(metres), text);
}

void TestFormat::duration_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("59") << 59 << "0:59 min";
    QTest::newRow("600") << 600 << "10:00 min";
    QTest::newRow("3599") << 3599 << "59:59 min";
    // Below an hour the text is minutes and seconds; from an hour on it is hours and minutes with
    // seconds dropped. 3725 s is 1 h 2 min 5 s, shown as 1:02 h. Hours do not wrap at a day, so
    // 90000 s is 25:00 h.
    QTest::newRow("3600") << 3600 << "1:00 h";
    QTest::newRow("3659 drops seconds") << 3659 << "1:00 h";
    QTest::newRow("3725") << 3725 << "1:02 h";
    QTest::newRow("90000") << 90000 << "25:00 h";
    QTest::newRow("negative") << -5 << "0:00 min";
}

void TestFormat::duration()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    // Plain digits whatever the locale.
    QLocale::setDefault(QLocale(QStringLiteral("ar_EG")));
    QCOMPARE(Format().duration(seconds), text);
}

void TestFormat::speed_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("mps");
    QTest::addColumn<QString>("text");
    // An en dash stands for no usable speed: zero, negative, NaN and both infinities give it. 5
    // m/s times 3.6 is 18.0 km/h, and 0.01 m/s gives 0.036, which must show as 0.0 rather than the
    // dash.
    const QString dash(QChar(0x2013));
    QTest::newRow("en 5") << "en_US" << 5.0 << "18.0";
    QTest::newRow("de 5") << "de_DE" << 5.0 << "18,0";
    QTest::newRow("tiny is not the dash") << "en_US" << 0.01 << "0.0";
    QTest::newRow("zero") << "en_US" << 0.0 << dash;
    QTest::newRow("no speed") << "en_US" << -1.0 << dash;
    QTest::newRow("NaN") << "en_US" << qQNaN() << dash;
    QTest::newRow("+inf") << "en_US" << qInf() << dash;
    QTest::newRow("-inf") << "en_US" << -qInf() << dash;
}

void TestFormat::speed()
{
    QFETCH(QString, locale);
    QFETCH(double, mps);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(Format().speed(mps), text);
}

void TestFormat::invalidTimesAreEmpty()
{
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    QCOMPARE(Format().day(QDateTime()), QString());
    QCOMPARE(Format().dayAndTime(QDateTime()), QString());
    QVERIFY(Format().day(QDateTime()).isNull() || Format().day(QDateTime()).isEmpty());
}

void TestFormat::localDayOfUtcTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("dayAndTime");
    // In May, Berlin is UTC+2, so 05:30 UTC is 07:30 local. New York is UTC-4, so 00:10 UTC on 2
    // May is 20:10 on 1 May, and the day shown must be the local date.
    const QDateTime morning(QDate(2024, 5, 1), QTime(5, 30), Qt::UTC);
    const QDateTime afterMidnight(QDate(2024, 5, 2), QTime(0, 10), Qt::UTC);
    QTest::newRow("UTC+2 en") << QByteArray("Europe/Berlin") << "en_US" << morning << "5/1/24" << "5/1/24 07:30";
    QTest::newRow("UTC+2 de") << QByteArray("Europe/Berlin") << "de_DE" << morning << "01.05.24" << "01.05.24 07:30";
    QTest::newRow("previous local day") << QByteArray("America/New_York") << "en_US" << afterMidnight
                                        << "5/1/24" << "5/1/24 20:10";
}

void TestFormat::localDayOfUtcTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, locale);
    QFETCH(QDateTime, utc);
    QFETCH(QString, day);
    QFETCH(QString, dayAndTime);
    // The old zone is restored before any QCOMPARE, because a failed compare returns from the
    // function and would otherwise leave the changed TZ in place for the tests after it.
    const QByteArray oldZone = qgetenv("TZ");
    useZone(zone);
    QLocale::setDefault(QLocale(locale));
    const QString gotDay = Format().day(utc);
    const QString gotDayAndTime = Format().dayAndTime(utc);
    useZone(oldZone);
    QCOMPARE(gotDay, day);
    QCOMPARE(gotDayAndTime, dayAndTime);
}

void TestFormat::palette()
{
    Farben farben;
    QCOMPARE(farben.rot(), QColor(0xc0, 0x0d, 0x0d));
    // Asked twice, the same colour must come back.
    QCOMPARE(farben.rot(), farben.rot());
    QCOMPARE(farben.rotHell().name(), QStringLiteral("#e03a3a"));
    QCOMPARE(farben.rotDunkel().name(), QStringLiteral("#8a0909"));
    QCOMPARE(farben.weiss().name(), QStringLiteral("#ffffff"));
    QCOMPARE(farben.schwarz().name(), QStringLiteral("#000000"));
    QCOMPARE(farben.grau().name(), QStringLiteral("#8c8c8c"));
}

// Runs under a QGuiApplication with an isolated home, so no settings or data of the machine's user
// are touched.
VANTEL_TEST_MAIN(TestFormat)

#include "tst_format.moc"
