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
    if (!size.isValid() || qint64(size.width()) * size.height() > maxDecodedPixels)
        return QImage();
    if (!scaledTo.isEmpty())
        reader.setScaledSize(scaledTo);
    return reader.read();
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
