/*
 * Records sound on a worker thread, resamples it and sends it by UDP. startRecorder() moves the
 * object to a new thread whose started signal runs doWork(); that makes the socket and the capture
 * and stays inside the capture's run() while onPcm() converts and sends the blocks. stopFlag and
 * working carry the stop: stopRecorder() raises the first and stops the capture, and the worker
 * lowers both once it has cleaned up. The capture pointer is shared under captureLock.
 */
#include "desktop_audio.h"

#include "AlsaPcmCapture.h"

#include "QsLog.h"

#include <QThread>
#include <QUdpSocket>

#include <chrono>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {
const int kStartWaitMs = 1000;
const unsigned long kStartSettleMs = 50;
const unsigned long kStopPollMs = 100;
const int kSendBufferBytes = 1024;
const int kWriteWaitMs = 3000;
} // namespace

desktop_audio::desktop_audio(const QString& receiverIp, int dataPort)
    : audioEncoder(nullptr)
    , resampler(nullptr)
    , capture(nullptr)
    , destination(receiverIp)
    , workerThread(nullptr)
    , socket(nullptr)
    , port(dataPort)
    , working(0)
    , stopFlag(0)
    , sequence(0)
    , ip(receiverIp)
{
    // A block of 1024 stereo frames is 4096 bytes; half the rate and one channel bring it down to
    // about 512 samples, or 1024 bytes.
    inputParams = AudioResampleParams { AV_SAMPLE_FMT_S16, 1024, 44100, 2, AV_CH_LAYOUT_STEREO };
    // Samples per block and channels follow from the input and the layout.
    outputParams = AudioResampleParams { AV_SAMPLE_FMT_S16, 0, 22050, 0, AV_CH_LAYOUT_MONO };
    resampler = new AudioResample(inputParams, outputParams);
    resampler->initSwrConfig();
}

desktop_audio::~desktop_audio()
{
    if (working.load() == 1)
        stopRecorder();
    if (workerThread) {
        // stopRecorder() can return while the worker has still to lower working and quit its
        // thread; wait() covers that rest.
        workerThread->wait();
        // Orders the worker's last writes before the destruction (see doWork()).
        working.load();
        delete workerThread;
    }
    delete resampler;
}

void desktop_audio::startRecorder()
{
    std::unique_lock<std::mutex> guard(lock);
    QLOG_DEBUG() << "desktop_audio startRecorder begin";
    workerThread = new QThread();
    // The started signal is emitted in the new thread, and as this object lives there from here
    // on, doWork() runs there too.
    moveToThread(workerThread);
    connect(workerThread, SIGNAL(started()), this, SLOT(doWork()));
    stopFlag = 0;
    working = 1;
    workerThread->start(QThread::HighestPriority);
    startCondition.wait_for(guard, std::chrono::milliseconds(kStartWaitMs));
    QLOG_DEBUG() << "desktop_audio startRecorder over";
}

void desktop_audio::doWork()
{
    QLOG_DEBUG() << "desktop_audio dowork start";
    // Made here and not in the constructor, because a Qt socket has to be used in the thread it
    // was created in.
    socket = new QUdpSocket();
    socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferBytes);
    workerThread->setPriority(QThread::HighestPriority);

    AlsaPcmCapture* own = new AlsaPcmCapture();
    own->clear();
    {
        std::lock_guard<std::mutex> guard(captureLock);
        capture = own;
        // A stop that came before the capture existed still ends it.
        if (stopFlag.load() == 1)
            capture->stop();
    }
    // The notification is sent without the lock, and one that nobody waits for is lost; the pause
    // gives startRecorder() time to reach its wait.
    QThread::msleep(kStartSettleMs);
    startCondition.notify_one();

    own->setPcmSink(this, &desktop_audio::onPcm);
    // Runs without captureLock, so that stop, pause and resume can reach the capture while it
    // records.
    own->run();

    delete socket;
    socket = nullptr;
    {
        std::lock_guard<std::mutex> guard(captureLock);
        capture = nullptr;
    }
    delete own;
    // After working := 0 the owner may delete this object: nothing below touches it.
    QThread* const thread = workerThread;
    stopFlag = 0;
    working = 0;
    thread->quit();
    QLOG_DEBUG() << "desktop_audio doWork over";
}

void desktop_audio::stopRecorder()
{
    std::lock_guard<std::mutex> guard(lock);
    QLOG_DEBUG() << "stopRecorder begin";
    if (working.load() == 1) {
        {
            // Let go before the loop below, because the worker needs captureLock to clear the
            // pointer before it lowers the flags.
            std::lock_guard<std::mutex> captureGuard(captureLock);
            stopFlag = 1;
            if (capture)
                capture->stop();
        }
        while (stopFlag.load() == 1 && working.load() == 1)
            QThread::msleep(kStopPollMs);
    }
    QLOG_DEBUG() << "stopRecorder over";
}

void desktop_audio::pauseCapture()
{
    // Without a capture the call does nothing and is not remembered for a later one.
    std::lock_guard<std::mutex> guard(captureLock);
    if (capture)
        capture->pause();
}

void desktop_audio::resumeCapture()
{
    std::lock_guard<std::mutex> guard(captureLock);
    if (capture)
        capture->resume();
}

int desktop_audio::onPcm(void* owner, const char* data, int length, int, int)
{
    desktop_audio* self = static_cast<desktop_audio*>(owner);
    uint8_t** out = nullptr;
    int outLength = 0;
    if (self->resampler->convert(data, length, &out, &outLength) < 0)
        return 0;
    if (outLength > 0 && out && self->socket) {
        self->socket->writeDatagram(reinterpret_cast<const char*>(out[0]), outLength, self->destination,
                                    static_cast<quint16>(self->port));
        self->socket->waitForBytesWritten(kWriteWaitMs);
    }
    return 0;
}

void desktop_audio::sendPacket(const char* data, int length)
{
    if (!socket)
        return;
    const int size = AudioStreamPacket::build(packetBuffer, sequence, AudioStreamPacket::monotonicMilliseconds(), data, length);
    if (size < 0)
        return;
    // Counts only packets that were built, so a refused one leaves no gap in the numbering; after
    // 65535 comes 0.
    sequence = static_cast<quint16>(sequence + 1);
    socket->writeDatagram(reinterpret_cast<const char*>(packetBuffer), size, destination, static_cast<quint16>(port));
    socket->waitForBytesWritten(kWriteWaitMs);
}

// Compiled here rather than with the library's other meta-objects: only a program that
// uses this idle sender then links FFmpeg's device and format libraries.
#include "moc_desktop_audio.cpp"
