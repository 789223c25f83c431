#ifndef METADESCRIBE_H
#define METADESCRIBE_H

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QStringList>

// The scene sees a class only through its meta-object, in index order. This
// lists what the class itself declares, one line per member, for example
//   "signal emailChanged()"
//   "slot start()"                (private slots read "private slot ...")
//   "invokable QString kilometres(double metres)"
//   "property double accuracyLimit write notify accuracyLimitChanged"
//   "property QColor rot constant"
namespace MetaDescribe {

inline QString method(const QMetaMethod &m)
{
    QString kind;
    switch (m.methodType()) {
    case QMetaMethod::Signal: kind = QStringLiteral("signal"); break;
    case QMetaMethod::Slot: kind = QStringLiteral("slot"); break;
    case QMetaMethod::Method: kind = QStringLiteral("invokable"); break;
    case QMetaMethod::Constructor: kind = QStringLiteral("constructor"); break;
    }
    if (m.access() == QMetaMethod::Private)
        kind.prepend(QStringLiteral("private "));
    else if (m.access() == QMetaMethod::Protected)
        kind.prepend(QStringLiteral("protected "));
    QStringList params;
    const QList<QByteArray> types = m.parameterTypes();
    const QList<QByteArray> names = m.parameterNames();
    for (int i = 0; i < types.size(); ++i) {
        QString p = QString::fromLatin1(types.at(i));
        if (!names.value(i).isEmpty())
            p += QLatin1Char(' ') + QString::fromLatin1(names.at(i));
        params << p;
    }
    QString ret = QString::fromLatin1(m.typeName());
    if (ret == QLatin1String("void"))
        ret.clear();
    return kind + QLatin1Char(' ') + (ret.isEmpty() ? QString() : ret + QLatin1Char(' '))
        + QString::fromLatin1(m.name()) + QLatin1Char('(') + params.join(QStringLiteral(", ")) + QLatin1Char(')');
}

inline QString property(const QMetaProperty &p)
{
    QString line = QStringLiteral("property %1 %2").arg(QString::fromLatin1(p.typeName()), QString::fromLatin1(p.name()));
    if (p.isWritable())
        line += QStringLiteral(" write");
    if (p.isConstant())
        line += QStringLiteral(" constant");
    if (p.hasNotifySignal())
        line += QStringLiteral(" notify ") + QString::fromLatin1(p.notifySignal().name());
    return line;
}

inline QStringList methods(const QMetaObject &mo)
{
    QStringList out;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        out << method(mo.method(i));
    return out;
}

inline QStringList properties(const QMetaObject &mo)
{
    QStringList out;
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i)
        out << property(mo.property(i));
    return out;
}

}

#endif
