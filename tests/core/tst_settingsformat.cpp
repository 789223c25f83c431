#include "settingsformat.h"
#include "testmain.h"

#include <QBuffer>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using KeyValues = QList<QPair<QString, QVariant>>;
Q_DECLARE_METATYPE(KeyValues)

namespace {
// Texts that every part of the escaping has to get right.
const QList<QPair<const char *, QString>> kAwkwardTexts = {
    {"empty", QString("")},
    {"never set", QString()},
    {"leading blanks", QStringLiteral("  lead")},
    {"trailing blanks", QStringLiteral("trail  ")},
    {"blanks only", QStringLiteral("   ")},
    {"tab at the ends", QStringLiteral("\tx\t")},
    {"comma", QStringLiteral("a,b")},
    {"comma and blank", QStringLiteral("a, b")},
    {"equals", QStringLiteral("a=b")},
    {"semicolon", QStringLiteral("a;b")},
    {"quotes", QStringLiteral("say \"hi\"")},
    {"lone quote", QStringLiteral("\"")},
    {"backslashes", QStringLiteral("C:\\dir\\")},
    {"control characters", QStringLiteral("\x01\a\b\f\n\r\t\v\x1f\x7f")},
    {"hex digit after an escape", QStringLiteral("\x01" "abc09AF")},
    {"nul", QString(QChar(0)) + QStringLiteral("1f")},
    {"non-ASCII", QStringLiteral("Grüße € ẞ")},
    {"outside the basic plane", QStringLiteral("\U0001F6B2 Rad")},
    {"leading at", QStringLiteral("@home")},
    {"two leading ats", QStringLiteral("@@x")},
    {"looks like a variant", QStringLiteral("@Variant(\\0)")},
    {"looks like nothing", QStringLiteral("@Invalid()")},
    {"section-like", QStringLiteral("[General]")},
    {"comment-like", QStringLiteral("; not a comment")},
    {"percent forms", QStringLiteral("%U0041%41")},
    {"a token", QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjQyfQ.c2lnbmF0dXJl+/=")},
};

QString describe(const QVariant &value)
{
    QString text;
    QDebug(&text) << value;
    return text;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What a QSettings of the format makes of a file: every key and its value.
QStringList contents(const QString &path, QSettings::Format format)
{
    QSettings settings(path, format);
    QStringList out;
    for (const QString &key : settings.allKeys())
        out << key + QStringLiteral(" = ") + describe(settings.value(key));
    return out;
}

// A device that takes only so many bytes, like a file system that fills up.
class ShortDevice : public QIODevice
{
public:
    explicit ShortDevice(qint64 room) : room(room) { open(QIODevice::WriteOnly); }
    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 n = qMin(size, room - written.size());
        if (n <= 0)
            return -1;
        written.append(data, int(n));
        return n;
    }

private:
    qint64 room;
};
}

// The settings file is written by a codec of our own that must give
// exactly the text Qt's native format gives and read every file it wrote.
// Each QSettings here has a file of its own: Qt shares what it read of a
// file between all QSettings of that path in a process, whatever format.
class TestSettingsFormat : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sameTextAsQt_data();
    void sameTextAsQt();
    void randomValuesWriteAlike();
    void readsFilesAsQtDoes_data();
    void readsFilesAsQtDoes();
    void randomTextsReadAlike();
    void keyEscapesReadAsQtDoes_data();
    void keyEscapesReadAsQtDoes();
    void randomKeyEscapesReadAlike();
    void shortWriteIsRefused_data();
    void shortWriteIsRefused();

private:
    QString newPath();
    // What our codec and Qt's native reader each make of a file's text,
    // every key with its value; in `readers` when they differ.
    bool readAlike(const QByteArray &text, QStringList *ours = nullptr, QStringList *readers = nullptr);
    void compareWithQt(const KeyValues &values, bool syncEach);

    QScopedPointer<QTemporaryDir> dir;
    int files = 0;
};

void TestSettingsFormat::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Ours, not Qt's own in its place.
    QVERIFY(SettingsFormat::format() >= QSettings::CustomFormat1);
}

QString TestSettingsFormat::newPath()
{
    return dir->filePath(QStringLiteral("f%1.conf").arg(++files));
}

bool TestSettingsFormat::readAlike(const QByteArray &text, QStringList *ours, QStringList *readers)
{
    const QString forQt = newPath();
    const QString forUs = newPath();
    if (!writeFile(forQt, text) || !writeFile(forUs, text)) {
        if (readers)
            *readers = QStringList{QStringLiteral("file not written")};
        return false;
    }
    const QStringList read = contents(forUs, SettingsFormat::format());
    const QStringList qts = contents(forQt, QSettings::NativeFormat);
    if (ours)
        *ours = read;
    if (read == qts)
        return true;
    if (readers)
        *readers = QStringList{QStringLiteral("text ") + QString::fromLatin1(text.toPercentEncoding(" []=,;\"\\")),
                               QStringLiteral("ours: ") + read.join(QStringLiteral(" | ")),
                               QStringLiteral("Qt's: ") + qts.join(QStringLiteral(" | "))};
    return false;
}

// Writes the keys once through Qt's native format and once through ours,
// compares the files, then reads Qt's file through ours.
void TestSettingsFormat::compareWithQt(const KeyValues &values, bool syncEach)
{
    const QString native = newPath();
    const QString ours = newPath();
    {
        QSettings nativeSettings(native, QSettings::NativeFormat);
        QSettings ourSettings(ours, SettingsFormat::format());
        for (const auto &keyValue : values) {
            nativeSettings.setValue(keyValue.first, keyValue.second);
            ourSettings.setValue(keyValue.first, keyValue.second);
            if (syncEach) {
                nativeSettings.sync();
                ourSettings.sync();
            }
        }
    }
    const QByteArray nativeText = readAll(native);
    QCOMPARE(readAll(ours), nativeText);

    const QString copyForQt = newPath();
    const QString copyForUs = newPath();
    QVERIFY(writeFile(copyForQt, nativeText));
    QVERIFY(writeFile(copyForUs, nativeText));
    const QStringList read = contents(copyForUs, SettingsFormat::format());
    QCOMPARE(read, contents(copyForQt, QSettings::NativeFormat));
    QCOMPARE(read.isEmpty(), values.isEmpty());
}

void TestSettingsFormat::sameTextAsQt_data()
{
    QTest::addColumn<KeyValues>("values");
    QTest::addColumn<bool>("syncEach");

    // As the app writes them: one key at a time, each synced at once.
    const KeyValues app = {{"display/colorTheme", 5},
                           {"account/email", QStringLiteral("Rad@Example.org")},
                           {"account/token", QStringLiteral("tok,en=;\"x\"")},
                           {"upload/automatic", false},
                           {"display/keepOn", true},
                           {"recording/accuracyLimit", 12.25}};
    QTest::newRow("the app's keys") << app << true;
    QTest::newRow("the app's keys at once") << app << false;

    for (const auto &text : kAwkwardTexts) {
        QTest::addRow("text: %s", text.first) << KeyValues{{"account/token", text.second}} << true;
        QTest::addRow("text in a list: %s", text.first)
            << KeyValues{{"list/of", QStringList{text.second, QStringLiteral("b")}}} << true;
    }

    for (const QVariant &number : QVariantList{0, -5, 2147483647, qlonglong(-9007199254740993), 50.0, 12.25, 0.1,
                                                1e-300, -0.0, 1e21, 30.0 * (1 + 1e-9), 1.0 / 3, true, false})
        QTest::addRow("number %s %s", number.typeName(), qPrintable(number.toString()))
            << KeyValues{{"recording/accuracyLimit", number}} << true;

    QTest::newRow("keys of every section kind")
        << KeyValues{{"top", 1},           {"General/x", 2},  {"general/y", 3}, {"a b/c=d", 4},
                     {"\u20ac/\u00e4", 5}, {"sub/dir/key", 6}, {"a-b/x", 7},     {"a/x", 8},
                     {"%U0041/;", 9}}
        << false;
    // Forms the app does not write itself but a file may hold; they are
    // written back as Qt writes them.
    QTest::newRow("other forms")
        << KeyValues{{"o/list", QStringList{"a", "@b", ""}},
                     {"o/emptyList", QStringList()},
                     {"o/variantList", QVariantList{1, QStringLiteral("x"), 2.5}},
                     {"o/listOfOne", QVariantList{1}},
                     {"o/bytes", QByteArray("a\0b)\xff", 5)},
                     {"o/invalid", QVariant()},
                     {"o/rect", QRect(1, -2, 3, 4)},
                     {"o/size", QSize(5, 6)},
                     {"o/point", QPoint(-7, 8)},
                     {"o/time", QDateTime(QDate(2024, 6, 3), QTime(7, 5, 9), Qt::UTC)},
                     {"o/float", 1.5f},
                     {"o/unsigned", 7u}}
        << false;
}

void TestSettingsFormat::sameTextAsQt()
{
    QFETCH(KeyValues, values);
    QFETCH(bool, syncEach);
    compareWithQt(values, syncEach);
}

// Many random keys and values built from the awkward parts.
void TestSettingsFormat::randomValuesWriteAlike()
{
    QRandomGenerator random(20);
    const QStringList keyParts = {"a", "B", "general", "x", "/", "%", "\u00e9", "\u20ac", " ", "-", "=", "\\", "["};
    const auto someText = [&] {
        QString text;
        for (int n = int(random.bounded(6)); n > 0; --n) {
            const auto &part = kAwkwardTexts.at(int(random.bounded(kAwkwardTexts.size()))).second;
            text += part.left(int(random.bounded(part.size() + 1)));
        }
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        KeyValues values;
        for (int n = 1 + int(random.bounded(5)); n > 0; --n) {
            QString key = QStringLiteral("k"); // never only slashes, which is no key
            for (int k = 1 + int(random.bounded(3)); k > 0; --k)
                key += keyParts.at(int(random.bounded(keyParts.size())));
            QVariant value;
            switch (random.bounded(6)) {
            case 0: value = random.bounded(2) == 1; break;
            case 1: value = int(random.bounded(200001)) - 100000; break;
            case 2: value = random.generateDouble() * std::pow(10.0, int(random.bounded(40)) - 20); break;
            case 3: value = QStringList{someText(), someText()}; break;
            default: value = someText(); break;
            }
            values.append({key, value});
        }
        compareWithQt(values, round % 2 == 0);
        if (QTest::currentTestFailed()) {
            qWarning("round %d", round);
            return;
        }
    }
}

void TestSettingsFormat::readsFilesAsQtDoes_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("keys before any section") << QByteArray("a=1\nb=two\n[s]\nc=3\n");
    QTest::newRow("comments and blank lines") << QByteArray("; first\n\n[s]\n  ; indented\nk=v ; trailing\n\n\n");
    QTest::newRow("line breaks of every kind") << QByteArray("[s]\r\na=1\rb=2\n\rc=3\r\n");
    QTest::newRow("continued lines") << QByteArray("[s]\nk=one \\\n two\\\r\n three\n");
    QTest::newRow("quoted") << QByteArray("[s]\nk=\"  a, b; c = d  \"\nm=x \"y\" z\nq=\"a\nb\"\n");
    QTest::newRow("lists") << QByteArray("[s]\nl=a, b ,c\ne=a,\nq=\"a,\" , \" b\"\nv=@Invalid(), 1\nd=@@a, b\n");
    QTest::newRow("escapes") << QByteArray("[s]\nk=\\a\\b\\f\\n\\r\\t\\v\\\"\\?\\'\\\\\\x41\\x263a\\101\\0\\q\\x\n");
    QTest::newRow("long escapes") << QByteArray("[s]\nh=\\x1F6B2\\xffffffffff\no=\\7777777\n");
    QTest::newRow("general sections") << QByteArray("[General]\na=1\n[%General]\nb=2\n[general]\nc=3\n[GENERAL]\nd=4\n");
    QTest::newRow("section twice") << QByteArray("[s]\na=1\n[t]\nb=2\n[s]\na=3\nc=4\n");
    QTest::newRow("key twice") << QByteArray("[s]\nk=1\nk=2\n");
    QTest::newRow("escaped names") << QByteArray("[a%20b\\c]\nx%3Dy\\z=1\n%U20AC=2\n%zz=3\n%4=4\n");
    QTest::newRow("blanks around") << QByteArray("  [ s ]  \n  k  \t=  v  \t\n");
    QTest::newRow("section without end") << QByteArray("[s\nk=v\n");
    QTest::newRow("line without equals") << QByteArray("[s]\njust words\nk=v\n");
    QTest::newRow("empty key and value") << QByteArray("[s]\n=v\nk=\n");
    QTest::newRow("raw non-ASCII") << QByteArray("[s]\nk=Gr\xc3\xbc\xc3\x9f" "e \x80\n");
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbfk=Gr\xc3\xbc\xc3\x9f" "e\n[s]\nm=\xc3\xa9\x80\n");
    QTest::newRow("forms") << QByteArray("[s]\nb=@ByteArray(a\\0b)\ni=@Invalid()\nr=@Rect(1 2 3 4)\nz=@Size(5 6)\n"
                                         "p=@Point(7 8)\nbad=@Rect(1 2)\nt=@String(x\\0y)\n"
                                         "v=@Variant(\\0\\0\\0\\x87?\\xc0\\0\\0)\nn=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x5)\n");
    static const char withNul[] = "[s\0t]\nk\0=v\0w\n";
    QTest::newRow("nul bytes") << QByteArray(withNul, sizeof withNul - 1);
}

void TestSettingsFormat::readsFilesAsQtDoes()
{
    QFETCH(QByteArray, text);
    QStringList readers;
    QVERIFY2(readAlike(text, nullptr, &readers), qPrintable(readers.join(QLatin1Char('\n'))));
}

// Texts put together at random from the pieces the reader treats apart.
void TestSettingsFormat::randomTextsReadAlike()
{
    const QList<QByteArray> pieces = {
        "[", "]", "=", ",", "\"", "\\", ";", "\n", "\r", " ", "\t", "x", "%", "U", "0", "7", "a", "F",
        "@Variant(", "@ByteArray(", ")", "@@", "general", "%General", "\xef\xbb\xbf", "\x80", QByteArray(1, '\0'),
        "s/", "\\x", "\\0", "@Invalid()", "@Rect(1 2 3 4)", "@String(", "\\\n", "\\x1F600", "\\777", "[g]\n",
        "[%general]\n", "%U00e9", "\\\r\n", "\\q", "\xc3\xa9", "=\"a,b\" , c", " ;c\n", "\t=\t"};
    QRandomGenerator random(20);
    for (int round = 0; round < 1500; ++round) {
        QByteArray text;
        for (int n = int(random.bounded(30)); n > 0; --n)
            text += pieces.at(int(random.bounded(pieces.size())));
        // Some texts hold a broken "@Variant(", of which both readers warn alike.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        QStringList readers;
        const bool alike = readAlike(text, nullptr, &readers);
        qInstallMessageHandler(previous);
        QVERIFY2(alike, qPrintable(readers.join(QLatin1Char('\n'))));
    }
}

// Key escapes as a hand-edited file may hold them: each as a key and as a
// section name. Qt reads the digits as a signed number and keeps 16 bits.
void TestSettingsFormat::keyEscapesReadAsQtDoes_data()
{
    QTest::addColumn<QByteArray>("escaped");
    QTest::addColumn<QString>("key");

    QTest::newRow("minus one") << QByteArray("%-1") << QStringLiteral("\uffff");
    QTest::newRow("long form, minus one") << QByteArray("%U-001") << QStringLiteral("\uffff");
    QTest::newRow("minus a hex digit") << QByteArray("%-f") << QStringLiteral("\ufff1");
    QTest::newRow("minus, a digit left over") << QByteArray("%-ff") << QStringLiteral("\ufff1f");
    QTest::newRow("long form, minus three digits") << QByteArray("%U-FFF") << QStringLiteral("\uf001");
    QTest::newRow("long form, minus, a digit left over") << QByteArray("%U-0041") << QStringLiteral("\ufffc" "1");
    QTest::newRow("long form, minus 800") << QByteArray("%U-800x") << QStringLiteral("\uf800x");
    QTest::newRow("plus") << QByteArray("%+1") << QStringLiteral("\u0001");
    QTest::newRow("long form, plus") << QByteArray("%U+041") << QStringLiteral("A");
    QTest::newRow("blank before") << QByteArray("% 1") << QStringLiteral("\u0001");
    QTest::newRow("long form, blank before") << QByteArray("%U 041") << QStringLiteral("A");
    QTest::newRow("blank after") << QByteArray("%1 x") << QStringLiteral("\u0001x");
    QTest::newRow("long form, 0x") << QByteArray("%U0x41") << QStringLiteral("A");
    QTest::newRow("0x without digits") << QByteArray("%0xy") << QStringLiteral("%0xy");
    QTest::newRow("two signs") << QByteArray("%--1") << QStringLiteral("%--1");
    QTest::newRow("sign and blank") << QByteArray("%U- 12") << QStringLiteral("%U- 12");
    QTest::newRow("too few digits after a sign") << QByteArray("%U-1") << QStringLiteral("%U-1");
    QTest::newRow("sign at the end") << QByteArray("x%-") << QStringLiteral("x%-");
    QTest::newRow("the largest") << QByteArray("%UFFFF") << QStringLiteral("\uffff");
    QTest::newRow("above a signed short") << QByteArray("%U8000") << QStringLiteral("\u8000");
    QTest::newRow("lower-case digits") << QByteArray("%U00e9%e9") << QStringLiteral("\u00e9\u00e9");
    QTest::newRow("an escaped minus") << QByteArray("%2D1") << QStringLiteral("-1");
    QTest::newRow("not digits") << QByteArray("%zz%4") << QStringLiteral("%zz%4");
}

void TestSettingsFormat::keyEscapesReadAsQtDoes()
{
    QFETCH(QByteArray, escaped);
    QFETCH(QString, key);

    const QByteArray text = "[s]\n" + escaped + "=1\n[" + escaped + "]\nk=2\n";
    QStringList ours;
    QStringList readers;
    QVERIFY2(readAlike(text, &ours, &readers), qPrintable(readers.join(QLatin1Char('\n'))));
    QStringList expected = {QStringLiteral("s/") + key + QStringLiteral(" = ") + describe(QStringLiteral("1")),
                            key + QStringLiteral("/k = ") + describe(QStringLiteral("2"))};
    ours.sort();
    expected.sort();
    QCOMPARE(ours, expected);
}

// Keys and values of escapes put together at random, signs, blanks and
// "0x" among the digits, as a hand-edited file may hold them.
void TestSettingsFormat::randomKeyEscapesReadAlike()
{
    const QList<QByteArray> keyPieces = {"%", "%U", "%-", "%U-", "%+", "%U+", "% ", "-", "+", " ", "\t", "0x", "0X",
                                         "0", "1", "7", "8", "f", "F", "e9", "x", "U", "\\", "/", "\xe9", "\xa0"};
    const QList<QByteArray> valuePieces = {"v", "\\x", "\\x-1", "-", "+", "0", "f", " ", "\\0", "%-1", "\\\\", ","};
    QRandomGenerator random(25);
    const auto pick = [&](const QList<QByteArray> &pieces, int most) {
        QByteArray text;
        for (int n = int(random.bounded(most)); n > 0; --n)
            text += pieces.at(int(random.bounded(pieces.size())));
        return text;
    };
    for (int round = 0; round < 1000; ++round) {
        // Never a key of slashes and blanks alone, which Qt has no key for.
        QByteArray text = "[" + pick(keyPieces, 4) + "k]\n";
        for (int n = 1 + int(random.bounded(4)); n > 0; --n)
            text += "k" + pick(keyPieces, 7) + "=" + pick(valuePieces, 5) + "\n";
        QStringList readers;
        QVERIFY2(readAlike(text, nullptr, &readers), qPrintable(readers.join(QLatin1Char('\n'))));
    }
}

void TestSettingsFormat::shortWriteIsRefused_data()
{
    QTest::addColumn<int>("room"); // bytes the device takes, -1 for all
    QTest::addColumn<bool>("done");
    QTest::newRow("nothing fits") << 0 << false;
    QTest::newRow("one byte short") << -2 << false;
    QTest::newRow("everything fits") << -1 << true;
}

void TestSettingsFormat::shortWriteIsRefused()
{
    QFETCH(int, room);
    QFETCH(bool, done);
    const QSettings::SettingsMap map = {{"account/token", QString(300, 't')}, {"display/colorTheme", 5}};
    const QByteArray text = SettingsFormat::encode(map);
    ShortDevice device(room == -1 ? text.size() : room == -2 ? text.size() - 1 : room);
    QCOMPARE(SettingsFormat::writeFile(device, map), done);
    if (done)
        QCOMPARE(device.written, text);
}

VANTEL_TEST_CORE_MAIN(TestSettingsFormat)

#include "tst_settingsformat.moc"
