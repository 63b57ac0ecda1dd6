#include "ImageLoader.h"

#include "QsLog.h"
#include "udpcommanddatagram.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImageReader>
#include <QThread>
#include <QUdpSocket>

namespace {

const int kReceiveBufferBytes = 307200;
const qint64 kRequestGapMs = 200;
const unsigned long kRequestDelayMs = 100;
// Longest single wait for a datagram, so that a stop is seen promptly.
const int kWaitSliceMs = 20;

} // namespace

ImageLoader::ImageLoader(QString ip, int port)
    : ip(ip)
    , port(port)
{
}

ImageLoader::~ImageLoader() = default;

QByteArray ImageLoader::requestDatagram()
{
    return UdpCommandDatagram::build(26, QByteArrayLiteral("getScreenCap"));
}

QImage ImageLoader::decodeImage(const QByteArray& data, QSize scaledTo)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpg");
    const QSize size = reader.size();
    const qint64 pixels = qint64(size.width()) * size.height();
    if (!size.isValid() || pixels > maxDecodedPixels
        || (pixels > maxWholeImagePixels && decodesWholeImageAtOnce(data)))
        return QImage();
    if (!scaledTo.isEmpty())
        reader.setScaledSize(scaledTo);
    return reader.read();
}

bool ImageLoader::decodesWholeImageAtOnce(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const int n = data.size();
    int components = 0;
    int at = 2; // past the start-of-image marker
    while (at + 1 < n) {
        // As libjpeg does: stray bytes and fill bytes before a marker are skipped.
        if (p[at] != 0xFF || p[at + 1] == 0xFF) {
            ++at;
            continue;
        }
        const int marker = p[at + 1];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2; // markers without a length
            continue;
        }
        if (marker == 0xD9 || at + 4 >= n)
            break;
        if (marker == 0xDA) // the first scan: how many components it carries
            return components == 0 || p[at + 4] < components;
        // 0xC0 to 0xCF are frame headers, but for the tables 0xC4, 0xCC and the reserved 0xC8.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC;
        if (frame && components == 0) {
            if ((marker & 0x03) == 0x02) // 0xC2, 0xC6, 0xCA, 0xCE: progressive
                return true;
            if (at + 9 >= n)
                break;
            components = p[at + 9];
        }
        const int length = (p[at + 2] << 8) | p[at + 3];
        if (length < 2)
            break;
        at += 2 + length;
    }
    return true;
}

void ImageLoader::runnable()
{
    assembler.reset();
    QUdpSocket socket;
    socket.connectToHost(QHostAddress(ip), quint16(port), QIODevice::ReadWrite);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    const QByteArray request = requestDatagram();
    QElapsedTimer clock;
    clock.start();
    // The first request leaves at once after the 100 ms pause.
    qint64 lastRequest = -kRequestGapMs;
    QByteArray datagram;
    QByteArray image;
    QElapsedTimer draining;
    while (isWorking()) {
        // Bounded, so that a flood of datagrams neither delays a stop nor the requests.
        draining.start();
        while (isWorking() && socket.hasPendingDatagrams() && draining.elapsed() < kWaitSliceMs) {
            const qint64 pending = socket.pendingDatagramSize();
            datagram.resize(int(qMax<qint64>(pending, 0)));
            const qint64 got = socket.readDatagram(datagram.data(), datagram.size());
            if (got < 0)
                break;
            if (assembler.feed(datagram.constData(), int(got), &image))
                emit imageLoadSuccess(image);
        }
        const qint64 since = clock.elapsed() - lastRequest;
        if (since < kRequestGapMs) {
            // Waits on the socket rather than spinning.
            socket.waitForReadyRead(int(qMin<qint64>(kRequestGapMs - since, kWaitSliceMs)));
            continue;
        }
        QThread::msleep(kRequestDelayMs);
        socket.write(request);
        socket.flush();
        lastRequest = clock.elapsed();
    }
}
