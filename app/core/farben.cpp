/*
 * Each palette getter builds a fresh QColor from a fixed hex string on every call; no colour is
 * stored.
 */
#include "farben.h"

namespace {
QColor named(const char *text)
{
    QColor colour;
    // Reads the "#rrggbb" form; a text that does not parse leaves the colour invalid.
    colour.setNamedColor(QLatin1String(text));
    return colour;
}
}

Farben::Farben(QObject *parent)
    : QObject(parent)
{
}

QColor Farben::rot() const { return named("#c00d0d"); }
QColor Farben::rotHell() const { return named("#e03a3a"); }
QColor Farben::rotDunkel() const { return named("#8a0909"); }
QColor Farben::weiss() const { return named("#ffffff"); }
QColor Farben::schwarz() const { return named("#000000"); }
QColor Farben::grau() const { return named("#8c8c8c"); }
