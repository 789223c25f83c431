#ifndef FORMAT_H
#define FORMAT_H

#include <QDateTime>
#include <QObject>
#include <QString>

// Display texts for the scene, in the system locale; no unit is appended.
class Format : public QObject
{
    Q_OBJECT

public:
    explicit Format(QObject *parent = nullptr);

    Q_INVOKABLE QString kilometres(double metres) const;
    Q_INVOKABLE QString metres(double metres) const;
    Q_INVOKABLE QString duration(int seconds) const;
    Q_INVOKABLE QString speed(double metresPerSecond) const;
    Q_INVOKABLE QString day(QDateTime when) const;
    Q_INVOKABLE QString dayAndTime(QDateTime when) const;
};

#endif
