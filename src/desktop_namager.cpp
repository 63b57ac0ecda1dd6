#include "desktop_namager.h"

#include "QsLog.h"
#include "desktop_encoder.h"
#include "desktopcapturesource.h"
#include "desktopscreencapturebase.h"
#include "mirrorframeheader.h"
#include "mirrorframewriter.h"
#include "mirrorstatuscode.h"
#include "sessioncapturesource.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

const int kStreamPort = 51030;
const int kDefaultFps = 20;
const int kKeyframeSeconds = 43200;
const int kConnectTimeoutMs = 6000;
const int kPollMs = 20;
const int kLargeFrameBytes = 81920;
const int kBigScreenPixels = 1296000;
const int kBigScreenBitRate = 4194304;
const int kDelayListMax = 5;

std::mutex gNetworkDelayMutex;
QList<int> gNetworkDelayList;

} // namespace

desktop_namager::desktop_namager(QString ip, int vk_fd, int vk_path, bool isWayland)
    : desktop_namager(std::move(ip), vk_fd, vk_path, isWayland,
                      std::make_unique<SessionCaptureSource>())
{
}

desktop_namager::desktop_namager(QString ip, int vk_fd, int vk_path, bool isWayland,
                                 std::unique_ptr<DesktopCaptureSource> source, WorkerThreadMaker makeWorkerThread)
    : QObject(nullptr)
    , m_ip(std::move(ip))
    , m_makeWorkerThread(makeWorkerThread ? std::move(makeWorkerThread) : [] { return new QThread; })
    , m_port(kStreamPort)
    , m_isWayland(isWayland)
    , m_vkFd(vk_fd)
    , m_vkPath(vk_path)
    , m_source(std::move(source))
{
    refreshScreenSize();
    m_bitRate = float(bitRateFor(m_width, m_height));
    if (m_fps < 1)
        m_fps = kDefaultFps;
    m_keyframeInterval = m_fps * kKeyframeSeconds;
    createEncoder();
    m_isUbuntu = m_source->isUbuntuSystem();

    m_releaseTimer = new QTimer(this);
    m_releaseTimer->setSingleShot(true);
    connect(m_releaseTimer, &QTimer::timeout, this, [this] { releaseScreenCapTimeroutSlot(); });
}

desktop_namager::~desktop_namager()
{
    // The controller stops the sender first; this only makes sure of it.
    stopWorker();
    delete m_workerThread;
    delete m_releaseTimer;
    m_releaseTimer = nullptr;
    delete m_backend;
    video_encoder_free(m_encoder);
    QLOG_DEBUG() << "~desktop_namager";
}

int desktop_namager::bitRateFor(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    if (int64_t(width) * height > kBigScreenPixels)
        return kBigScreenBitRate;
    return int(float(width) * 4 * float(height));
}

int desktop_namager::findStartCode(const unsigned char* buffer, int length)
{
    for (int i = 0; i < length - 4; ++i) {
        if (buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 0 && buffer[i + 3] == 1)
            return i;
    }
    return -1;
}

void desktop_namager::appendNetworkDelay(int sendMilliseconds)
{
    std::lock_guard<std::mutex> lock(gNetworkDelayMutex);
    if (gNetworkDelayList.size() > kDelayListMax - 1)
        gNetworkDelayList.removeFirst();
    gNetworkDelayList.append(sendMilliseconds);
}

QList<int> desktop_namager::networkDelayListSnapshot()
{
    std::lock_guard<std::mutex> lock(gNetworkDelayMutex);
    return gNetworkDelayList;
}

int desktop_namager::averageNetworkDelay()
{
    const QList<int> delays = networkDelayListSnapshot();
    int mean = 0;
    if (!delays.isEmpty()) {
        qint64 sum = 0;
        for (int d : delays)
            sum += d;
        mean = int(sum / delays.size());
    }
    QLOG_DEBUG() << "Network delay time : " << mean;
    return mean;
}

void desktop_namager::appendDumpFile(const unsigned char* data, int length)
{
    if (FILE* f = std::fopen("dump.h264", "ab")) {
        std::fwrite(data, 1, size_t(length), f);
        std::fclose(f);
    }
}

void desktop_namager::startMirror()
{
    m_reinitRequested = true;
    QMutexLocker locker(&m_startStopMutex);
    QLOG_DEBUG() << "desktop_namage startMirror begin ";
    if (m_workerThread) {
        // A sender streams once; each cast makes a new one.
        QLOG_DEBUG() << "desktop_namager already started";
        return;
    }
    if (m_silenced.load()) {
        QLOG_DEBUG() << "desktop_namager silenced before it started: no stream";
        return;
    }
    m_workerThread = m_makeWorkerThread();
    // Everything the worker reads is written before its thread starts (or is atomic). The
    // stop request is not cleared here: a silence may already have set it.
    m_sendCodecConfig = 1;
    m_workerThread->start(QThread::InheritPriority);
    // Neither running nor finished: the system could not make the thread (QThread says why
    // in a warning). No stream will connect, and the session learns it from the status it
    // polls rather than waiting here for a thread that will never run.
    if (!m_workerThread->isRunning() && !m_workerThread->isFinished()) {
        QLOG_ERROR() << "the video sender's thread could not be started";
        statusErrorCode = STATUS_ERROR_STREAM_CONNECT;
        return;
    }
    // The object moves only to a thread that runs: one that never ran could not hand it
    // back, and this object would be left where no one may delete it.
    moveToThread(m_workerThread);
    // Queued to the worker's event loop, by name so that the hand-over is Qt's own.
    QMetaObject::invokeMethod(this, "doWork", Qt::QueuedConnection);
    while (!m_running.load() && !m_workerThread->isFinished()) {
        QLOG_DEBUG() << "desktop_namager wait thread start";
        QThread::msleep(kPollMs);
    }
    QLOG_DEBUG() << "desktop_namage startMirror over ";
}

void desktop_namager::stopWorker()
{
    if (m_running.load()) {
        m_stopRequested = true;
        while (m_running.load())
            QThread::msleep(kPollMs);
    }
    // doWork has returned or never ran; joining the thread makes sure nothing of the
    // worker touches this object any more.
    if (m_workerThread)
        m_workerThread->wait();
}

void desktop_namager::stopMirror()
{
    {
        QMutexLocker locker(&m_startStopMutex);
        QLOG_DEBUG() << "desktop_namage stopMirror \n";
        stopWorker();
        QLOG_DEBUG() << "desktop_namager stopMirror over  \n";
    }
    delete m_backend;
    m_backend = nullptr;
    QLOG_DEBUG() << "7895555555555555555555555555";
}

void desktop_namager::pause()
{
    m_paused = 1;
}

void desktop_namager::resume()
{
    m_paused = 0;
}

bool desktop_namager::isPaused() const
{
    return m_paused.load() != 0;
}

void desktop_namager::silence()
{
    m_silenced = true;
    m_stopRequested = true;
    std::lock_guard<std::mutex> guard(m_streamFdLock);
    if (m_streamFd < 0)
        return;
    // The shutdown wakes a writer waiting for room and fails every later write; the reset
    // that the zero linger makes of the close, moments later on the sender's thread, drops
    // what a slow receiver has not taken yet instead of delivering it after the stop.
    const linger abortive{1, 0};
    ::setsockopt(m_streamFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::shutdown(m_streamFd, SHUT_RDWR);
}

void desktop_namager::publishStreamDescriptor(int fd)
{
    std::lock_guard<std::mutex> guard(m_streamFdLock);
    if (m_streamFd >= 0)
        ::close(m_streamFd);
    // A duplicate of our own: Qt closes the stream's descriptor itself when a write meets a
    // reset, and its number may then go to any new file of the process; this one refers to
    // the stream's socket until it is taken back here, so a silence never reaches anything else.
    m_streamFd = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}

void desktop_namager::refreshScreenSize()
{
    const QSize size = m_source->screenSize(m_isUbuntu);
    m_width = size.width();
    m_height = size.height();
}

int desktop_namager::chooseCaptureBackend()
{
    m_backend = m_source->createBackend(m_isWayland, m_isUbuntu);
    if (!m_backend) {
        // A Wayland session on Ubuntu has no frame source: report it like a failed
        // initialisation rather than casting nothing.
        QLOG_DEBUG() << "no screen capture for this session (Wayland on Ubuntu)";
        return -1;
    }
    if (m_backend->init() != 0) {
        if (m_isWayland) {
            QLOG_DEBUG() << " kos_uos gnome wayland screen capture init falied";
        } else {
            QLOG_DEBUG() << " x11 screen capture init falied";
        }
        return -1;
    }
    return 0;
}

int desktop_namager::createEncoder()
{
    video_encoder_free(m_encoder);
    m_encoder = nullptr;
    m_encoderWidth = m_width;
    m_encoderHeight = m_height;
    if (m_width <= 0 || m_height <= 0)
        return 0; // no size yet: no encoder, no frame; the size rule notices the size
    // The bit rate follows the first known size and stays.
    if (m_bitRate <= 0)
        m_bitRate = float(bitRateFor(m_width, m_height));
    m_encoder = video_encoder_create(m_width, m_height, m_width, m_height, int(m_bitRate), m_fps,
                                     m_keyframeInterval, m_rcUnused, m_qblur, m_qcompress,
                                     m_maxRateFactor, m_bufferFactor);
    return m_encoder ? 0 : -1;
}

void desktop_namager::sleepUnlessStopped(int ms)
{
    for (int slept = 0; slept < ms && !m_stopRequested.load(); slept += kPollMs)
        QThread::msleep(kPollMs);
}

void desktop_namager::doWork()
{
    QLOG_DEBUG() << "desktop_namager::doWork";
    m_running = true;
    isConnectSuccess = false;

    m_windowStart = monotonicMilliseconds();
    m_sendMilliseconds = 0;
    m_delayMark = 0;
    m_grabStart = 0;

    if (connectStream()) {
        streamLoop();
        delete m_backend;
        m_backend = nullptr;
    }

    publishStreamDescriptor(-1);
    delete m_socket;
    m_socket = nullptr;
    QThread* worker = m_workerThread;
    worker->quit();
    qDebug() << "desktop_namager::doWork over";
    QLOG_DEBUG() << "encoder frame output delayed...... ";
    m_stopRequested = false;
    // Last: stopMirror may go on (and the owner delete this object) once it sees this.
    m_running = false;
}

// True once the stream is connected. A sender stopped (or silenced) before the connection is
// made never connects.
bool desktop_namager::connectStream()
{
    if (m_stopRequested.load())
        return false;
    m_socket = new QTcpSocket;
    m_socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &desktop_namager::OnSocketError);
    m_socket->connectToHost(m_ip, quint16(m_port), QIODevice::ReadWrite);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!waitForConnection()) {
        // Ended by a stop, the attempt is no failure of the stream.
        if (!m_stopRequested.load()) {
            statusErrorCode = STATUS_ERROR_STREAM_CONNECT;
            QThread::msleep(40);
        }
        return false;
    }
    // From here a silence shuts the stream down itself, and the loop never starts once a stop
    // is requested.
    publishStreamDescriptor(int(m_socket->socketDescriptor()));
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

// Waits up to the connect time-out for the stream's connection, in short steps: a stop ends the
// wait, and the socket's deletion then drops the attempt, so that a receiver slow to answer
// never gets a connection from a sender already told to stop (Qt's own wait would run on to the
// connection or its time-out). False when stopped or not connected.
bool desktop_namager::waitForConnection()
{
    QElapsedTimer clock;
    clock.start();
    const int fd = int(m_socket->socketDescriptor());
    while (fd >= 0 && m_socket->state() == QAbstractSocket::ConnectingState) {
        if (m_stopRequested.load())
            return false;
        const qint64 left = kConnectTimeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd connecting {fd, POLLOUT, 0};
        const int ready = ::poll(&connecting, 1, int(qMin<qint64>(kPollMs, left)));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            break; // connected or refused: Qt's wait below tells which
    }
    if (m_stopRequested.load())
        return false;
    return m_socket->waitForConnected(int(qMax<qint64>(kConnectTimeoutMs - clock.elapsed(), 0)));
}

void desktop_namager::streamLoop()
{
    while (m_running.load() && !m_stopRequested.load()) {
        const uint32_t interval = uint32_t(1000 / m_fps);
        const uint32_t elapsed = monotonicMilliseconds() - m_grabStart;
        if (elapsed < interval && interval - elapsed > 5)
            QThread::msleep(interval - elapsed);

        refreshScreenSize();
        if (m_width != m_encoderWidth || m_height != m_encoderHeight)
            m_reinitRequested = true;

        if (m_reinitRequested) {
            QLOG_DEBUG() << "reinit encoder begin";
            video_encoder_free(m_encoder);
            m_encoder = nullptr;
            delete m_backend;
            m_backend = nullptr;
            int ready = chooseCaptureBackend();
            // An encoder that cannot be made is as useless as a back-end that cannot.
            if (ready == 0) {
                ready = createEncoder();
            } else {
                m_encoderWidth = m_width;
                m_encoderHeight = m_height;
            }
            if (ready < 0) {
                emit screengrabFailedSignal();
                captureReady = false;
                captureSetupDone = true;
                sleepUnlessStopped(2000);
            } else {
                captureReady = true;
                captureSetupDone = true;
            }
            m_sendCodecConfig = 1;
            m_reinitRequested = false;
            QLOG_DEBUG() << "reinit encoder over";
            if (m_stopRequested.load())
                break;
        }

        m_grabStart = monotonicMilliseconds();
        if (!m_backend || !m_encoder)
            continue;
        AVFrame* frame = m_backend->grab();
        if (!frame) {
            if (m_backend->frameBytes() == 0)
                m_reinitRequested = true;
            continue;
        }
        const uint32_t grabMs = monotonicMilliseconds() - m_grabStart;
        if (m_stopRequested.load())
            break;
        const int frameBytes = m_backend->frameBytes();
        if (frameBytes != m_width * m_height * 4) {
            QLOG_DEBUG() << "Screen changed " << m_width << " x " << m_height << " " << frameBytes;
            continue;
        }
        if (frame->width != m_encoder->sourceWidth || frame->height != m_encoder->sourceHeight)
            continue;

        unsigned char* output = m_encoder->outputBuffer;
        int encodedSize = kVideoEncoderOutputCapacity;
        if (m_paused.load())
            encodedSize = 0;
        else
            video_encoder_encode(m_encoder, frame, output, &encodedSize);
        const uint32_t encodeMs = monotonicMilliseconds() - (m_grabStart + grabMs);
        if (encodedSize == 0) {
            QLOG_DEBUG() << "encoder frame output delayed...... ";
            continue;
        }

        const uint32_t sendStart = monotonicMilliseconds();
        int result;
        if (m_sendCodecConfig) {
            AVCodecContext* context = m_encoder->context;
            QLOG_DEBUG() << "extradata_size = " << context->extradata_size;
            result = sendFrame(context->extradata, context->extradata_size, MIRROR_CODEC_CONFIG, 1);
            const int offset = findStartCode(output, encodedSize);
            if (offset >= 0)
                sendFrame(output + offset, encodedSize - offset, MIRROR_VIDEO_FRAME, 1);
            m_sendCodecConfig = 0;
        } else {
            result = sendFrame(output, encodedSize, MIRROR_VIDEO_FRAME, 1);
        }

        const uint32_t now = monotonicMilliseconds();
        if (now - m_delayMark > 999) {
            appendNetworkDelay(m_sendMilliseconds);
            m_sendMilliseconds = 0;
            m_delayMark = now;
        } else {
            m_sendMilliseconds += int(now - sendStart);
        }
        if (result < 0) {
            QLOG_DEBUG() << "emit STATUS_ERROR_STREAM_H264";
            statusErrorCode = STATUS_ERROR_STREAM_H264;
            break;
        }
        isConnectSuccess = true;
        updateStatistics(encodedSize, grabMs, encodeMs, now - sendStart);
    }
}

int desktop_namager::sendFrame(unsigned char* payload, int length, uint16_t type, int wait)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return -1;
    if (type == MIRROR_VIDEO_FRAME && safeMode.load()) {
        scrambleVideoFrame(payload, size_t(length));
        type = MIRROR_SCRAMBLED_FRAME;
    }
    if (length > kLargeFrameBytes) {
        QLOG_DEBUG() << "frame size" << length;
    }
    MirrorFrameHeader header;
    header.payload_length = uint32_t(length);
    header.payload_type = type;
    header.timestamp = mirrorTimestamp();
    const int written = writeMirrorFrame(m_socket, header, payload, length, wait, &m_stopRequested);
    // A frame cut short by a lost connection breaks the stream's framing: say so now
    // rather than at the next frame. One cut short by a stop request ends the stream anyway.
    if (written < 0 || (written < length && !m_stopRequested.load()))
        return -1;
    return 0;
}

void desktop_namager::updateStatistics(int size, uint32_t grabMs, uint32_t encodeMs, uint32_t sendMs)
{
    m_bytesInWindow += size;
    m_framesInWindow += 1;
    const uint32_t now = monotonicMilliseconds();
    if (now - m_windowStart > 1000) {
        QLOG_DEBUG() << "desktop_namager:: " << m_framesInWindow << " FPS " << m_bytesInWindow / 1024
                     << " KB/S " << grabMs << "/" << encodeMs << "/" << sendMs << "ms";
        statisticsLine = QStringLiteral("%1 FPS %2 KB/S %3/%4/%5 ms")
                             .arg(m_framesInWindow)
                             .arg(m_bytesInWindow / 1024)
                             .arg(grabMs)
                             .arg(encodeMs)
                             .arg(sendMs);
        m_framesInWindow = 0;
        m_bytesInWindow = 0;
        m_windowStart = now;
    }
}

void desktop_namager::OnSocketError(QAbstractSocket::SocketError socketError)
{
    QTcpSocket* socket = m_socket;
    QLOG_DEBUG() << " video stream " << socketError << (socket ? socket->errorString() : QString());
    if (socketError == QAbstractSocket::SocketTimeoutError) {
        QLOG_DEBUG() << "stream error code 303";
    }
    if (socket)
        socket->close();
}

void desktop_namager::releaseScreenCapTimeroutSlot()
{
    while (!m_pendingRelease.isEmpty())
        m_pendingRelease.removeFirst();
}
