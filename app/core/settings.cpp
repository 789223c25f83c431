#include "settings.h"

#include "privatefile.h"
#include "settingsformat.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

namespace {
const QString kEmailKey = QStringLiteral("account/email");
const QString kTokenKey = QStringLiteral("account/token");
const QString kUploadKey = QStringLiteral("upload/automatic");
const QString kKeepOnKey = QStringLiteral("display/keepOn");
const QString kAccuracyKey = QStringLiteral("recording/accuracyLimit");
const QString kThemeKey = QStringLiteral("display/colorTheme");

constexpr bool kDefaultUpload = true;
constexpr bool kDefaultKeepOn = false;
constexpr double kDefaultAccuracyLimit = 50.0;
constexpr int kDefaultTheme = 2;
}

Settings::Settings(QObject *parent)
    : QObject(parent)
    , qsettings(SettingsFormat::format(), QSettings::UserScope, QStringLiteral("harbour-vantel"),
                QStringLiteral("harbour-vantel"))
{
    // A file left wider by an older version or by hand holds the token too.
    restrictFile();
}

QString Settings::email() const
{
    return qsettings.value(kEmailKey, QString()).toString();
}

void Settings::setEmail(const QString &email)
{
    if (this->email() == email)
        return;
    store(kEmailKey, email);
    emit emailChanged();
}

QString Settings::token() const
{
    return qsettings.value(kTokenKey, QString()).toString();
}

void Settings::setToken(const QString &token)
{
    store(kTokenKey, token);
}

bool Settings::uploadAutomatically() const
{
    return qsettings.value(kUploadKey, kDefaultUpload).toBool();
}

void Settings::setUploadAutomatically(bool on)
{
    if (uploadAutomatically() == on)
        return;
    store(kUploadKey, on);
    emit uploadAutomaticallyChanged();
}

bool Settings::keepDisplayOn() const
{
    return qsettings.value(kKeepOnKey, kDefaultKeepOn).toBool();
}

void Settings::setKeepDisplayOn(bool on)
{
    if (keepDisplayOn() == on)
        return;
    store(kKeepOnKey, on);
    emit keepDisplayOnChanged();
}

double Settings::accuracyLimit() const
{
    return qsettings.value(kAccuracyKey, kDefaultAccuracyLimit).toDouble();
}

void Settings::setAccuracyLimit(double metres)
{
    if (qFuzzyCompare(accuracyLimit(), metres))
        return;
    store(kAccuracyKey, metres);
    emit accuracyLimitChanged();
}

int Settings::colorTheme() const
{
    return qsettings.value(kThemeKey, kDefaultTheme).toInt();
}

void Settings::setColorTheme(int theme)
{
    if (colorTheme() == theme)
        return;
    store(kThemeKey, theme);
    emit colorThemeChanged();
}

// A write that fails leaves the file as it was; the value stays in the
// store's memory and goes to the file with the next write that succeeds.
void Settings::store(const QString &key, const QVariant &value)
{
    // The file holds the token: it is the owner's alone before the first
    // value is written into it, not only after. Qt gives the file it
    // writes the mode of the one it replaces.
    const QString path = qsettings.fileName();
    PrivateFile::makeFolder(QFileInfo(path).path());
    PrivateFile::makeFile(path);
    qsettings.setValue(key, value);
    qsettings.sync();
    restrictFile();
}

void Settings::restrictFile()
{
    const QString path = qsettings.fileName();
    if (!QFile::exists(path))
        return;
    PrivateFile::narrowFile(path);
    PrivateFile::narrowFolder(QFileInfo(path).path());
}
