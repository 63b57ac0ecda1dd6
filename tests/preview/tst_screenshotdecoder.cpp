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

QTEST_MAIN(TestScreenshotDecoder)
#include "tst_screenshotdecoder.moc"
