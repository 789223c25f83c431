#ifndef JSON_H
#define JSON_H

#include <QByteArray>
#include <QString>
#include <QVariant>

struct JsonParser;

// The app's JSON reader and writer, between UTF-8 text and variant trees:
// object = QVariantMap, array = QVariantList, integer = qlonglong, any other
// number = double, true/false = bool, null = invalid QVariant.
// Stateless; any thread may call it.
class Json
{
public:
    // Arrays and objects nested deeper than this are refused, so that hostile
    // input cannot exhaust the stack. Real ride files and answers stay far below.
    static constexpr int kMaxDepth = 512;

    // The value the whole text holds, or an invalid QVariant when the text is
    // not acceptable; error gets "<message> at byte <index>", or a null QString.
    static QVariant parse(const QByteArray &text, QString *error = nullptr);
    // Compact JSON text of value; never fails.
    static QByteArray serialize(const QVariant &value);
    // Walks "/"-separated map keys and list indexes from root; invalid when a
    // step is missing.
    static QVariant valueAt(const QVariant &root, const QString &path);

private:
    // What follows an element of an array or object.
    enum class Step { Next, Closed, Failed };

    static QVariant parseValue(JsonParser &parser);
    static QVariant parseString(JsonParser &parser);
    static bool readString(JsonParser &parser, QString &text);
    static QVariant parseArray(JsonParser &parser);
    static QVariant parseObject(JsonParser &parser);
    // Steps into an array or object; false when it is empty (and closed) or
    // nested too deep.
    static bool enterContainer(JsonParser &parser, char close);
    static bool closeContainer(JsonParser &parser, char close);
    static Step afterElement(JsonParser &parser, char close, const char *unterminated, const char *expected);
    static QVariant parseNumber(JsonParser &parser);
    static bool parseLiteral(JsonParser &parser, const char *literal, int length);
    static void fail(JsonParser &parser, const char *message);

    static void writeValue(QByteArray &out, const QVariant &value);
    static void writeString(QByteArray &out, const QString &text);
};

#endif
