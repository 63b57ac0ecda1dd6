// The screenshot loader: the chunk reassembly rules on a table of datagram sequences, and
// the whole loader against a real UDP peer on loopback that answers "getScreenCap" with a
// JPEG cut into 1, 2 and 40 chunks.
#include "ImageLoader.h"
#include "screencapassembler.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <climits>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/uio.h>
#include <netinet/in.h>

namespace {

// Builds one datagram: a zeroed header with big-endian 32-bit fields at 0 (type), 16 (image size),
// 20 (index), 24 (last index) and 36 (payload length), then the payload. INT_MIN means the
// payload's true length; other values let a test state a false one, negative ones such as -5
// included.
QByteArray chunk(qint32 imageSize, qint32 index, qint32 finalIndex, const QByteArray& payload,
    qint32 type = 1, qint32 payloadLength = INT_MIN)
{
    QByteArray d(ScreenCapAssembler::headerSize, '\0');
    auto put = [&d](int at, qint32 v) { qToBigEndian<qint32>(v, d.data() + at); };
    put(0, type);
    put(16, imageSize);
    put(20, index);
    put(24, finalIndex);
    put(36, payloadLength == INT_MIN ? payload.size() : payloadLength);
    return d + payload;
}

// Reads the next datagram and when it reached the socket, on the kernel's clock (ms). On
// loopback that is the moment the peer sent it, however late a busy machine lets this
// thread read it, so the spacing of a peer's sends is measured, not this thread's lateness.
bool readTimed(QUdpSocket& socket, QByteArray* data, QHostAddress* from, quint16* fromPort, double* sentMs)
{
    // The buffer has to fit the waiting datagram beforehand, because recvmsg cuts off what does
    // not fit. pendingDatagramSize() gives -1 when nothing waits, which becomes an empty buffer
    // here.
    data->resize(int(qMax<qint64>(socket.pendingDatagramSize(), 0)));
    sockaddr_in peer {};
    iovec io { data->data(), size_t(data->size()) };
    // CMSG_SPACE counts the control header and its padding as well as the timespec, and alignas is
    // needed because the kernel's data is read through cmsghdr pointers.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg {};
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof(peer);
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    if (recvmsg(int(socket.socketDescriptor()), &msg, 0) < 0)
        return false;
    *from = QHostAddress(ntohl(peer.sin_addr.s_addr));
    *fromPort = ntohs(peer.sin_port);
    // The timestamp arrives as a control message, and it is there because the test switched
    // SO_TIMESTAMPNS on for this socket.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec at;
            // Copied rather than read through a cast pointer, since CMSG_DATA need not be aligned
            // for a timespec.
            memcpy(&at, CMSG_DATA(c), sizeof(at));
            *sentMs = at.tv_sec * 1000.0 + at.tv_nsec / 1e6;
            return true;
        }
    }
    // Without a timestamp the call fails even though the data and the sender's address have been
    // filled in, so a caller cannot go on with an unset time.
    return false;
}

// The image cut into n chunks as the receiver sends them.
QList<QByteArray> chunks(const QByteArray& image, int n)
{
    QList<QByteArray> out;
    // Rounded up so that n chunks cover the whole image: 20 bytes in 3 chunks gives (20 + 2) / 3 =
    // 7, so 7, 7 and 6 bytes. mid() shortens the last piece by itself.
    const int step = (image.size() + n - 1) / n;
    for (int i = 0; i < n; ++i)
        out << chunk(image.size(), i, n - 1, image.mid(i * step, step));
    return out;
}

// JPEG is lossy, so a plain colour may come back slightly changed. That is why the tests compare
// channels with a threshold such as blue() > 200.
QByteArray jpeg(QColor colour, QSize size = QSize(64, 48))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

} // namespace

// The tests go from the parts to the whole: the assembler alone on datagram tables, the static
// request and decode functions, then a running ImageLoader with a socket in the receiver's role.
class TestImageLoader : public QObject
{
    Q_OBJECT

private slots:
    void reassembly_data();
    void reassembly();
    void requestBytes();
    void decodedSizeIsLimited();
    void loaderShowsImagesOfAnyChunkCount();
};

void TestImageLoader::reassembly_data()
{
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<QList<QByteArray>>("expected");
    // Twenty bytes, so the rows that build a chunk by hand with image size 20 describe this same
    // image.
    const QByteArray img("0123456789abcdefghij");
    const QList<QByteArray> one = chunks(img, 1), two = chunks(img, 2), three = chunks(img, 3),
                            four = chunks(img, 4);
    QTest::newRow("one chunk") << one << QList<QByteArray> { img };
    QTest::newRow("two chunks") << two << QList<QByteArray> { img };
    QTest::newRow("first image counts") << (three + three) << QList<QByteArray> { img, img };
    // Chunk 2 arrives where 1 is due, which drops the image. Chunks 1 and 3 cannot reopen it,
    // because an image starts with chunk 0.
    QTest::newRow("out of order 0 2 1 3")
        << QList<QByteArray> { four[0], four[2], four[1], four[3] } << QList<QByteArray> {};
    QTest::newRow("lost middle chunk, then recovers")
        << (QList<QByteArray> { three[0], three[2] } + three) << QList<QByteArray> { img };
    // The image is still open with two of its three chunks when another chunk 0 arrives. That one
    // replaces it, and the unfinished image is not delivered.
    QTest::newRow("lost last chunk, next image starts")
        << (QList<QByteArray> { three[0], three[1] } + two) << QList<QByteArray> { img };
    QTest::newRow("repeated chunk") << QList<QByteArray> { three[0], three[1], three[1], three[2] }
                                    << QList<QByteArray> {};
    // A datagram of another type leaves the open image as it was. Compare the malformed chunk
    // further down, which has the right type and costs the image.
    QTest::newRow("type 2 ignored")
        << QList<QByteArray> { three[0], chunk(20, 1, 2, "xxx", 2), three[1], three[2] }
        << QList<QByteArray> { img };
    // The last chunk arrives, but 10 + 10 bytes are one short of the stated 21, so the end of the
    // sequence alone does not complete an image.
    QTest::newRow("bytes short of imageSize")
        << QList<QByteArray> { chunk(21, 0, 1, img.left(10)), chunk(21, 1, 1, img.mid(10)) }
        << QList<QByteArray> {};
    QTest::newRow("payload beyond imageSize")
        << QList<QByteArray> { chunk(10, 0, 0, img) } << QList<QByteArray> {};
    QTest::newRow("short datagram") << QList<QByteArray> { chunk(20, 0, 0, img).left(43) }
                                    << QList<QByteArray> {};
    // The header claims 1000000 bytes while 20 follow it. The length has to be checked against the
    // datagram before anything is copied.
    QTest::newRow("payloadLength past the datagram")
        << QList<QByteArray> { chunk(20, 0, 0, img, 1, 1000000) } << QList<QByteArray> {};
    QTest::newRow("negative payloadLength")
        << QList<QByteArray> { chunk(20, 0, 0, img, 1, -5) } << QList<QByteArray> {};
    // The stated size alone is enough for refusal: the payload is still just 20 bytes.
    QTest::newRow("imageSize above the limit")
        << QList<QByteArray> { chunk(ScreenCapAssembler::maxImageSize + 1, 0, 0, img) }
        << QList<QByteArray> {};
    QTest::newRow("malformed chunk drops the open image")
        << QList<QByteArray> { three[0], three[1], chunk(20, 1, 2, img, 1, 999), three[2] }
        << QList<QByteArray> {};
    QTest::newRow("chunk index past finalIndex")
        << QList<QByteArray> { chunk(20, 3, 2, img) } << QList<QByteArray> {};
}

void TestImageLoader::reassembly()
{
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QList<QByteArray>, expected);
    // One assembler takes the whole sequence, because the rules concern what it remembers between
    // datagrams. The output image is new for each call, so a result cannot be left over from an
    // earlier one.
    ScreenCapAssembler assembler;
    QList<QByteArray> got;
    for (const QByteArray& d : datagrams) {
        QByteArray image;
        if (assembler.feed(d.constData(), d.size(), &image))
            got << image;
    }
    QCOMPARE(got, expected);
}

void TestImageLoader::requestBytes()
{
    // Five 32-bit numbers, the 12 letters of the command and 18 zero bytes make 20 + 12 + 18 = 50
    // bytes.
    const QByteArray expected = QByteArray::fromHex("0000001a" "00000000" "00000000" "0000000c" "00000000")
        + "getScreenCap" + QByteArray(18, '\0');
    QCOMPARE(ImageLoader::requestDatagram(), expected);
}

void TestImageLoader::decodedSizeIsLimited()
{
    const QByteArray small = jpeg(Qt::blue);
    QCOMPARE(ImageLoader::decodeImage(small).size(), QSize(64, 48));
    // The same JPEG with its frame header claiming 60000 x 60000 pixels.
    QByteArray huge = small;
    // FF C0 opens the baseline frame header. After the marker come two bytes of length and one of
    // precision, so the height is at offset 5 and the width at offset 7, both big-endian.
    const int sof = huge.indexOf("\xFF\xC0");
    QVERIFY(sof > 0);
    qToBigEndian<quint16>(60000, huge.data() + sof + 5);
    qToBigEndian<quint16>(60000, huge.data() + sof + 7);
    // At four bytes a pixel the claimed picture would take about 14.4 GB, so it has to be refused
    // for its stated size. The compressed data itself is unchanged.
    QVERIFY(ImageLoader::decodeImage(huge).isNull());
    QVERIFY(ImageLoader::decodeImage("not a picture").isNull());
}

void TestImageLoader::loaderShowsImagesOfAnyChunkCount()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const int on = 1;
    // Set before the loader starts, so that the first request already carries a timestamp.
    QVERIFY(setsockopt(int(receiver.socketDescriptor()), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) == 0);
    ImageLoader loader("127.0.0.1", receiver.localPort());
    // Stopped however the test ends: a failed check must not leave the loader running.
    struct StopAtEnd {
        // QVERIFY and QCOMPARE leave the function with a plain return, and this destructor then
        // still stops the loader. It is declared after the loader, so it runs while the loader
        // exists. On a full run stop() is called a second time here.
        ImageLoader& loader;
        ~StopAtEnd() { loader.stop(); }
    } stopAtEnd { loader };
    // Received on this thread, as the preview window receives them (queued).
    QList<QByteArray> images;
    // Receiver object of the connection below. It is declared after images and so destroyed before
    // it, which ends the connection while the list is still valid.
    QObject context;
    connect(&loader, &ImageLoader::imageLoadSuccess, &context,
        [&images](QByteArray image) { images << image; }, Qt::QueuedConnection);
    QElapsedTimer started;
    started.start();
    loader.start();

    // The third picture is larger, which gives the 40 chunks something to carry.
    const QList<QByteArray> pictures { jpeg(Qt::red), jpeg(Qt::green), jpeg(Qt::blue, QSize(320, 240)) };
    const int counts[] = { 1, 2, 40 };
    QList<qint64> requestTimes;
    QList<double> sentTimes;
    for (int round = 0; round < 3; ++round) {
        QVERIFY(receiver.waitForReadyRead(3000));
        requestTimes << started.elapsed();
        QByteArray request;
        QHostAddress from;
        quint16 fromPort = 0;
        double sentMs = 0;
        QVERIFY(readTimed(receiver, &request, &from, &fromPort, &sentMs));
        sentTimes << sentMs;
        QCOMPARE(request, ImageLoader::requestDatagram());
        for (const QByteArray& d : chunks(pictures[round], counts[round]))
            receiver.writeDatagram(d, from, fromPort);
        // The queued signal is delivered when this thread's event loop runs, and this macro runs
        // it while waiting.
        QTRY_COMPARE_WITH_TIMEOUT(images.count(), round + 1, 3000);
        QCOMPARE(images.last(), pictures[round]);
    }
    // The first request has to come a moment after the start, not at once; 90 ms is the lower
    // bound.
    QVERIFY(requestTimes[0] >= 90);
    // Measured from the second request to the third with the kernel's times, so a slow test thread
    // cannot make the gap look shorter or longer.
    QVERIFY2(sentTimes[2] - sentTimes[1] >= 290, qPrintable(QString::number(sentTimes[2] - sentTimes[1])));
    QCOMPARE(ImageLoader::decodeImage(images.last()).pixelColor(160, 120).blue() > 200, true);

    loader.stop();
    // No request after the stop.
    while (receiver.hasPendingDatagrams())
        receiver.readDatagram(nullptr, 0);
    // 600 ms is about twice the spacing checked above, so a loader that was still running would
    // have asked again by then.
    QVERIFY(!receiver.waitForReadyRead(600));
}

QTEST_MAIN(TestImageLoader)
#include "tst_imageloader.moc"
