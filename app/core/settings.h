/*
 * Keeps the app's choices and the account token in a QSettings file that uses the app's own text
 * format. Each getter reads the store afresh with a fixed default. Each setter, except setToken,
 * returns early on an equal value, writes through store, which keeps the file owner-only, and then
 * emits its signal.
 */
#ifndef SETTINGS_H
#define SETTINGS_H

#include <QObject>
#include <QSettings>
#include <QString>

// The app's persistent choices, the account e-mail and the session token.
// Nothing is cached: every read asks the store.
class Settings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(bool uploadAutomatically READ uploadAutomatically WRITE setUploadAutomatically
                   NOTIFY uploadAutomaticallyChanged)
    Q_PROPERTY(bool keepDisplayOn READ keepDisplayOn WRITE setKeepDisplayOn NOTIFY keepDisplayOnChanged)
    Q_PROPERTY(double accuracyLimit READ accuracyLimit WRITE setAccuracyLimit NOTIFY accuracyLimitChanged)
    Q_PROPERTY(int colorTheme READ colorTheme WRITE setColorTheme NOTIFY colorThemeChanged)

public:
    // Narrows the permissions of an existing file before any read or write.
    explicit Settings(QObject *parent = nullptr);

    QString email() const;
    void setEmail(const QString &email);

    // The service's session token; not visible to the scene.
    QString token() const;
    // Writes even an unchanged token and emits nothing, as no property exposes it.
    void setToken(const QString &token);

    bool uploadAutomatically() const;
    void setUploadAutomatically(bool on);

    bool keepDisplayOn() const;
    void setKeepDisplayOn(bool on);

    double accuracyLimit() const;
    // A value within qFuzzyCompare of the current limit counts as unchanged and is not stored.
    void setAccuracyLimit(double metres);

    int colorTheme() const;
    void setColorTheme(int theme);

signals:
    void emailChanged();
    void uploadAutomaticallyChanged();
    void keepDisplayOnChanged();
    void accuracyLimitChanged();
    void colorThemeChanged();

private:
    void store(const QString &key, const QVariant &value);
    void restrictFile();

    QSettings qsettings;
};

#endif
