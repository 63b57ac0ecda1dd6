#include "decoderThread.h"

#include "QsLog.h"

#include <QElapsedTimer>

decoderThread::decoderThread(QObject* parent) : QThread(parent)
{
    packets.setCapacity(5);
    packets.setThreshold(0);
}

decoderThread::~decoderThread()
{
    stopThread();
}

void decoderThread::startThread()
{
    stopRequest = false;
    runEnded = false;
    start(QThread::InheritPriority);
}

void decoderThread::stopThread()
{
    stopRequest = true;
    // The loop may wait on an empty queue: an empty wake lets it see the request.
    packets.wakeConsumer();
    wait();
    // QThread's join is invisible to the race detector; this pairs with the end of run().
    runEnded.load(std::memory_order_acquire);
}

void decoderThread::ResetCodec(unsigned char* data, int length)
{
    dropCounter = 5;
    // Every configuration re-arms the reset, also one equal to the stored one.
    resetPending = true;
    if (resetTrace.take()) {
        QLOG_DEBUG() << "Mirror reset codec parameter";
    }
    storedConfig = (data && length > 0) ? QByteArray(reinterpret_cast<const char*>(data), length)
                                        : QByteArray();
}

void decoderThread::AVCDecode(unsigned char* data, int length)
{
    if (resetPending) {
        packets.clear(); // pictures of the old configuration are not decoded any more
        decoder.init(reinterpret_cast<const uint8_t*>(storedConfig.constData()), int(storedConfig.size()));
        resetPending = false;
    }
    if (!data || length <= 0)
        return;
    packets.put(cv::Packet(data, length, 0));
}

void decoderThread::run()
{
    QElapsedTimer clock;
    while (!stopRequest) {
        clock.start();
        const cv::Packet packet = packets.take();
        if (stopRequest)
            break;
        if (!decoder.decode(packet))
            continue;
        const cv::VideoFrame picture = decoder.getframe();
        // A backlog is decoded at most one picture per 10 ms.
        const qint64 elapsed = clock.elapsed();
        if (elapsed > 0 && elapsed <= 9)
            msleep(static_cast<unsigned long>(10 - elapsed));
        // The counter stops at 0 (a long stream must not wrap it round to dropping again).
        int before = dropCounter.load();
        while (before > 0 && !dropCounter.compare_exchange_weak(before, before - 1)) {
        }
        if (before > 0) {
            if (dropTrace.take()) {
                QLOG_DEBUG() << "drop frame" << before - 1;
            }
            continue;
        }
        if (picture.width() >= 1 && picture.height() > 0)
            emit RenderFrame(picture);
    }
    runEnded.store(true, std::memory_order_release);
}
