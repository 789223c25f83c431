#include "gzipdecoder.h"

#include <QtTest>
#include <testmain.h>

#include <zlib.h>

namespace {

QByteArray gzipOf(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.truncate(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(GzipDecoder::Result)

// The decoder on its own: bodies that arrive in pieces of any size, several
// members, damage, a body that ends early, the bound on the output and a stop.
class TestGzipDecoder : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void stopsWhenAsked();
};

void TestGzipDecoder::decode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<int>("limit");
    QTest::addColumn<GzipDecoder::Result>("result");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QByteArray>("output");

    const QByteArray text = QByteArray("a ride along the river, ").repeated(4000);
    const QByteArray packed = gzipOf(text);
    const int large = 1 << 20;
    using R = GzipDecoder::Result;
    QTest::newRow("one member at once") << packed << packed.size() << large << R::Ok << true << text;
    QTest::newRow("one byte at a time") << packed << 1 << large << R::Ok << true << text;
    QTest::newRow("two members") << packed + gzipOf("tail") << 1000 << large << R::Ok << true << text + "tail";
    QTest::newRow("nothing at all") << QByteArray() << 1 << large << R::Ok << true << QByteArray();
    QTest::newRow("ends early") << packed.left(packed.size() - 3) << 1000 << large << R::Ok << false
                                << QByteArray();
    QTest::newRow("not gzip") << QByteArray("\x1f\x8bnot really gzip") << 100 << large << R::Damaged << false
                              << QByteArray();
    QTest::newRow("bytes after the member") << packed + "xx" << 1000 << large << R::Damaged << false
                                            << QByteArray();
    QTest::newRow("output up to the limit") << packed << 1000 << text.size() << R::Ok << true << text;
    QTest::newRow("output past the limit") << packed << 1000 << text.size() - 1 << R::TooLarge << false
                                           << QByteArray();
}

void TestGzipDecoder::decode()
{
    QFETCH(QByteArray, input);
    QFETCH(int, pieceSize);
    QFETCH(int, limit);
    QFETCH(GzipDecoder::Result, result);
    QFETCH(bool, complete);
    QFETCH(QByteArray, output);
    GzipDecoder decoder(static_cast<std::size_t>(limit));
    const std::atomic<bool> stop{false};
    std::string out;
    GzipDecoder::Result last = GzipDecoder::Result::Ok;
    for (int at = 0; at < input.size() && last == GzipDecoder::Result::Ok; at += pieceSize)
        last = decoder.feed(std::string_view(input.constData() + at, std::min(pieceSize, input.size() - at)), out, stop);
    QCOMPARE(last, result);
    QCOMPARE(decoder.complete(), complete);
    QVERIFY(out.size() <= static_cast<std::size_t>(limit));
    if (complete)
        QCOMPARE(QByteArray::fromStdString(out), output);
}

void TestGzipDecoder::stopsWhenAsked()
{
    GzipDecoder decoder(1 << 20);
    const std::atomic<bool> stop{true};
    std::string out;
    QCOMPARE(decoder.feed(gzipOf("stopped").toStdString(), out, stop), GzipDecoder::Result::Stopped);
    QCOMPARE(out, std::string());
    QVERIFY(!decoder.complete());
}

VANTEL_TEST_CORE_MAIN(TestGzipDecoder)
#include "tst_gzipdecoder.moc"
