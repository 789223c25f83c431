/*
 * Publishes the palette through Qt's property system as six read-only CONSTANT properties, each
 * read by its getter; having no notify signal, a binding to one reads it once and is never
 * updated.
 */
#ifndef FARBEN_H
#define FARBEN_H

#include <QColor>
#include <QObject>

// The app's fixed palette; the names are the scene's.
class Farben : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor rot READ rot CONSTANT)
    Q_PROPERTY(QColor rotHell READ rotHell CONSTANT)
    Q_PROPERTY(QColor rotDunkel READ rotDunkel CONSTANT)
    Q_PROPERTY(QColor weiss READ weiss CONSTANT)
    Q_PROPERTY(QColor schwarz READ schwarz CONSTANT)
    Q_PROPERTY(QColor grau READ grau CONSTANT)

public:
    explicit Farben(QObject *parent = nullptr);

    QColor rot() const;
    QColor rotHell() const;
    QColor rotDunkel() const;
    QColor weiss() const;
    QColor schwarz() const;
    QColor grau() const;
};

#endif
