#ifndef SETTINGSFORMAT_H
#define SETTINGSFORMAT_H

#include <QByteArray>
#include <QSettings>

// The settings file's text: exactly Qt 5.15's native format on this
// platform (sections, escapes, quoting, lists, "@" forms), written byte for
// byte as Qt 5.15 writes it and read to the same keys and values as Qt 5.15
// reads any file, so that files written by earlier versions read as before
// and ours read in them. It is our own
// because Qt's native writer cannot tell a write that failed: its text
// reaches the disk through a buffer whose flush error is never looked at,
// and an empty or cut file then replaces the old one.
namespace SettingsFormat {
// Registered once per process, with the extension "conf": the file keeps
// its name and place.
QSettings::Format format();

QByteArray encode(const QSettings::SettingsMap &map);
// Lenient, as Qt is: a line it cannot make sense of is passed over and the
// other keys are kept.
QSettings::SettingsMap decode(const QByteArray &text);

// The functions registered with QSettings. A write is done only when every
// byte has left the buffer; otherwise QSettings keeps the old file and the
// values it could not store, for the next write.
bool readFile(QIODevice &device, QSettings::SettingsMap &map);
bool writeFile(QIODevice &device, const QSettings::SettingsMap &map);
}

#endif
