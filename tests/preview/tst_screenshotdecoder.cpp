// The screenshot decoder: only the newest image is decoded and only the newest picture
// waits for the window, every replaced one counted; pictures come at the size asked for,
// a huge JPEG decoded without its full-size pixels and one announcing too many pixels not
// at all.
#include "ImageLoader.h"
#include "screenshotdecoder.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTest>
#include <QtEndian>

namespace {

QByteArray jpeg(QColor colour, QSize size = QSize(64, 48), bool progressive = false)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// A JPEG's markers up to its first scan, without picture data: SOI, then each segment
// given as its marker byte and body (the length is filled in).
QByteArray markers(const QList<QPair<int, QByteArray>>& segments, const QByteArray& before = QByteArray())
{
    QByteArray out = QByteArray::fromHex("ffd8") + before;
    for (const auto& segment : segments) {
        out += char(0xFF);
        out += char(segment.first);
        const int length = segment.second.size() + 2;
        out += char(length >> 8);
        out += char(length & 0xFF);
        out += segment.second;
    }
    return out;
}

// A frame header body (precision, height, width, components) and a scan header body.
QByteArray frame(int components)
{
    return QByteArray::fromHex("08100010") + char(0) + char(components) + QByteArray(3 * components, '\1');
}

QByteArray scan(int components)
{
    return QByteArray(1, char(components)) + QByteArray(2 * components + 3, '\0');
}

// The JPEG with its frame header claiming other dimensions.
QByteArray announcing(QByteArray image, quint16 width, quint16 height)
{
    const int sof = image.indexOf("\xFF\xC0");
    if (sof > 0) {
        qToBigEndian<quint16>(height, image.data() + sof + 5);
        qToBigEndian<quint16>(width, image.data() + sof + 7);
    }
    return image;
}

bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 30 && qAbs(a.green() - b.green()) < 30 && qAbs(a.blue() - b.blue()) < 30;
}

// Counts the decoder's notices on this thread, as the window receives them (queued).
struct Notices {
    QObject context;
    int count = 0;
    explicit Notices(ScreenshotDecoder* decoder)
    {
        QObject::connect(decoder, &ScreenshotDecoder::pictureReady, &context, [this] { ++count; },
            Qt::QueuedConnection);
    }
};

} // namespace

class TestScreenshotDecoder : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheNewestImageIsDecoded();
    void onlyTheNewestPictureWaits();
    void scaledDecoding_data();
    void scaledDecoding();
    void wholeImageDecoders_data();
    void wholeImageDecoders();
};

void TestScreenshotDecoder::onlyTheNewestImageIsDecoded()
{
    ScreenshotDecoder decoder;
    Notices notices(&decoder);
    decoder.setTargetSize(QSize(32, 24));
    // Offered faster than anything decodes: before the decoder runs at all.
    const QList<QColor> colours { Qt::red, Qt::green, Qt::yellow, Qt::cyan, Qt::blue };
    for (const QColor& c : colours)
        decoder.offer(jpeg(c));
    QCOMPARE(decoder.droppedImages(), qint64(colours.size() - 1));
    decoder.start();
    QTRY_COMPARE_WITH_TIMEOUT(notices.count, 1, 3000);
    const QImage picture = decoder.takePicture();
    QCOMPARE(picture.size(), QSize(32, 24));
    QVERIFY(near(picture.pixelColor(16, 12), Qt::blue));
    QVERIFY(decoder.takePicture().isNull());
    // Nothing else was decoded.
    QTest::qWait(200);
    QCOMPARE(notices.count, 1);
    QCOMPARE(decoder.droppedImages(), qint64(colours.size() - 1));
    decoder.stop();
}

void TestScreenshotDecoder::onlyTheNewestPictureWaits()
{
    ScreenshotDecoder decoder;
    Notices notices(&decoder);
    decoder.start();
    decoder.offer(jpeg(Qt::red));
    QTRY_COMPARE_WITH_TIMEOUT(notices.count, 1, 3000);
    // The window has not taken the red picture when the green one is decoded: green
    // replaces it, without a second notice waiting in the window's queue.
    decoder.offer(jpeg(Qt::green));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.droppedImages(), qint64(1), 3000);
    QTest::qWait(100);
    QCOMPARE(notices.count, 1);
    QImage picture = decoder.takePicture();
    QCOMPARE(picture.size(), ScreenshotDecoder::defaultTargetSize);
    QVERIFY(near(picture.pixelColor(10, 10), Qt::green));
    // Taken: the next picture is announced again.
    decoder.setTargetSize(QSize(100, 50));
    decoder.offer(jpeg(Qt::blue));
    QTRY_COMPARE_WITH_TIMEOUT(notices.count, 2, 3000);
    picture = decoder.takePicture();
    QCOMPARE(picture.size(), QSize(100, 50));
    QVERIFY(near(picture.pixelColor(50, 25), Qt::blue));
    // Something that is no picture is dropped without a notice; the decoder goes on.
    decoder.offer("not a picture");
    decoder.offer(announcing(jpeg(Qt::red), 60000, 60000));
    QTest::qWait(200);
    QCOMPARE(notices.count, 2);
    QVERIFY(decoder.takePicture().isNull());
    decoder.stop();
}

void TestScreenshotDecoder::scaledDecoding_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QSize>("scaledTo");
    QTest::addColumn<QSize>("expected");
    const QByteArray small = jpeg(Qt::blue);
    QTest::newRow("natural size") << small << QSize() << QSize(64, 48);
    QTest::newRow("down") << small << QSize(32, 24) << QSize(32, 24);
    QTest::newRow("up, other aspect") << small << QSize(960, 300) << QSize(960, 300);
    QTest::newRow("8192 x 8192 to the window") << jpeg(Qt::blue, QSize(8192, 8192)) << QSize(960, 540)
                                               << QSize(960, 540);
    QTest::newRow("announces 60000 x 60000") << announcing(small, 60000, 60000) << QSize(960, 540) << QSize(0, 0);
    QTest::newRow("announces one pixel past the limit")
        << announcing(small, 8193, 8192) << QSize(960, 540) << QSize(0, 0);
    // Progressive: its coefficients for the whole image exist however small the output.
    QTest::newRow("small progressive") << jpeg(Qt::blue, QSize(64, 48), true) << QSize(32, 24) << QSize(32, 24);
    QTest::newRow("progressive past the whole-image limit")
        << jpeg(Qt::blue, QSize(4097, 4096), true) << QSize(960, 540) << QSize(0, 0);
    QTest::newRow("baseline of the same size") << jpeg(Qt::blue, QSize(4097, 4096)) << QSize(960, 540)
                                               << QSize(960, 540);
}

void TestScreenshotDecoder::scaledDecoding()
{
    QFETCH(QByteArray, image);
    QFETCH(QSize, scaledTo);
    QFETCH(QSize, expected);
    const QImage picture = ImageLoader::decodeImage(image, scaledTo);
    QCOMPARE(picture.size(), expected);
    if (!picture.isNull())
        QVERIFY(near(picture.pixelColor(picture.width() / 2, picture.height() / 2), Qt::blue));
}

void TestScreenshotDecoder::wholeImageDecoders_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("whole");
    const QPair<int, QByteArray> app0 { 0xE0, "JFIF" }, tables { 0xDB, QByteArray(65, '\0') };
    QTest::newRow("baseline, every component in the first scan")
        << markers({ app0, tables, { 0xC0, frame(3) }, { 0xDA, scan(3) } }) << false;
    QTest::newRow("extended sequential") << markers({ { 0xC1, frame(3) }, { 0xDA, scan(3) } }) << false;
    QTest::newRow("grey") << markers({ { 0xC0, frame(1) }, { 0xDA, scan(1) } }) << false;
    const QByteArray stray = QByteArray("xyz") + QByteArray::fromHex("ffff");
    QTest::newRow("stray and fill bytes before markers")
        << markers({ { 0xC0, frame(3) } }, stray) + QByteArray::fromHex("00ffff")
            + markers({ { 0xDA, scan(3) } }).mid(2)
        << false;
    QTest::newRow("first scan with one of three components")
        << markers({ { 0xC0, frame(3) }, { 0xDA, scan(1) } }) << true;
    for (int sof : { 0xC2, 0xC6, 0xCA, 0xCE })
        QTest::newRow(qPrintable(QString("progressive %1").arg(sof, 0, 16)))
            << markers({ app0, { sof, frame(3) }, { 0xDA, scan(3) } }) << true;
    QTest::newRow("scan before any frame") << markers({ { 0xDA, scan(3) } }) << true;
    QTest::newRow("ends before a scan") << markers({ { 0xC0, frame(3) } }) << true;
    QTest::newRow("end of image before a scan") << markers({ { 0xC0, frame(3) } }) + "\xFF\xD9" << true;
    QTest::newRow("segment length below 2")
        << QByteArray::fromHex("ffd8ffe00001") + markers({ { 0xC0, frame(3) }, { 0xDA, scan(3) } }).mid(2) << true;
    QTest::newRow("frame header cut short") << QByteArray::fromHex("ffd8ffc000110810") << true;
    QTest::newRow("nothing") << QByteArray() << true;
}

void TestScreenshotDecoder::wholeImageDecoders()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, whole);
    QCOMPARE(ImageLoader::decodesWholeImageAtOnce(image), whole);
}

QTEST_MAIN(TestScreenshotDecoder)
#include "tst_screenshotdecoder.moc"
