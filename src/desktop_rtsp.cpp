#include "desktop_rtsp.h"

#include "QsLog.h"
#include "castsenders.h"
#include "castsessionmessages.h"
#include "httprequest.h"
#include "mirrorstatuscode.h"

#include <QAbstractSocket>
#include <QDebug>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <chrono>

#include <sys/socket.h>

namespace {

const int connectTimeoutMs = 6000;
const int replyTimeoutMs = 2000;
const int heartbeatReplyTimeoutMs = 1000;
const int heartbeatIntervalMs = 999;
const int maxFailedHeartbeats = 3;
const int sessionPollMs = 20;
const int replyBodyLimit = 4096;
// How long the close waits for the receiver to end its side after ours has ended.
const int closeDrainMs = 1000;

qint64 monotonicMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

desktop_rtsp::desktop_rtsp(const char* ip, int vk_fd, int vk_path, bool wayland)
    : desktop_rtsp(ip, vk_fd, vk_path, wayland, realCastSenderFactory(), defaultControlPort)
{
}

desktop_rtsp::desktop_rtsp(const char* ip, int vk_fd, int vk_path, bool wayland,
                           CastSenderFactory* senders, quint16 controlPort, WorkerThreadMaker makeWorkerThread)
    : controlPort(controlPort)
    , wayland(wayland)
    , vk_fd(vk_fd)
    , vk_path(vk_path)
    , senders(senders)
    , makeWorkerThread(makeWorkerThread ? std::move(makeWorkerThread) : [] { return new QThread; })
{
    // The address goes into every request line: only an IPv4 address in its plain form
    // may get there, never a host name or text with line breaks.
    const QString text = QString::fromLatin1(ip ? ip : "");
    QHostAddress address;
    ipValid = address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
    this->ip = ipValid ? address.toString() : text;
}

desktop_rtsp::~desktop_rtsp()
{
    QLOG_DEBUG() << "~desktop_rtsp\n";
    std::lock_guard<std::mutex> guard(startStopLock);
    // The owner should have stopped the session; a running worker is stopped here rather
    // than left to use a deleted object.
    if (running.load())
        stopRequest.store(1);
    joinWorker();
}

void desktop_rtsp::setReconnect(bool value)
{
    reconnect.store(value);
}

void desktop_rtsp::startRTSP()
{
    QLOG_DEBUG() << "startRTSP start";
    std::lock_guard<std::mutex> guard(startStopLock);
    if (workerThread != nullptr) {
        QLOG_ERROR() << "startRTSP: this session has been started before";
        return;
    }
    ownerThread = QThread::currentThread();
    workerThread = makeWorkerThread();
    // By the time the thread has finished, this object is back on the owner's thread, so
    // ended() reaches the owner queued, after every status the worker emitted.
    connect(workerThread, &QThread::finished, this, &desktop_rtsp::ended);
    stopRequest.store(0);
    workerThread->start(QThread::InheritPriority);
    // Neither running nor finished: the system could not make the thread (QThread says why
    // in a warning). The object stays here, where it can still report.
    if (!workerThread->isRunning() && !workerThread->isFinished()) {
        reportFailedStart();
        return;
    }
    // Set before the worker begins: a stop or a deletion from now on waits for the worker.
    running.store(1);
    // The object moves only to a thread that runs: one that never ran could not hand it back.
    moveToThread(workerThread);
    // By name, so that the queued call is Qt's own through and through: nothing of ours
    // crosses threads by Qt's locks, which the race detector does not see (all the worker
    // reads was written before its thread started, or is atomic).
    QMetaObject::invokeMethod(this, "doWork", Qt::QueuedConnection);
    QLOG_DEBUG() << "startRTSP over--";
}

// No worker will report, so this does, as a worker would: queued, so that the owner does not
// hear of the end inside its own call of startRTSP(), and one report after the other (the
// owner may delete the object on the status; the end then goes with it).
void desktop_rtsp::reportFailedStart()
{
    QLOG_ERROR() << "RTSP: the session's thread could not be started";
    QMetaObject::invokeMethod(this, [this] { emit onStreamError(STATUS_ERROR_RTSP_CONNECT); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &desktop_rtsp::ended, Qt::QueuedConnection);
}

void desktop_rtsp::stopRTSP()
{
    QLOG_DEBUG() << "stopRTSP";
    std::lock_guard<std::mutex> guard(startStopLock);
    // The worker reads the request at the top of its session loop; a worker that has not
    // begun yet still runs the session up to there.
    if (workerThread != nullptr && running.load())
        stopRequest.store(1);
}

// Waits for the worker thread to end and frees it. The worker clears the running flag as
// its last touch of this object, and its thread ends right after doWork() returns. A
// thread that could not be started never set the flag.
void desktop_rtsp::joinWorker()
{
    if (workerThread == nullptr)
        return;
    while (running.load() && workerThread->isRunning())
        QThread::msleep(sessionPollMs);
    workerThread->wait();
    delete workerThread;
    workerThread = nullptr;
}

void desktop_rtsp::pauseMirror()
{
    std::lock_guard<std::mutex> guard(sendersLock);
    if (videoSender)
        videoSender->pause();
    if (audioSender)
        audioSender->pauseRecorder();
    if (controlReceiver)
        controlReceiver->setPaused(true);
}

void desktop_rtsp::resumeMirror()
{
    std::lock_guard<std::mutex> guard(sendersLock);
    if (videoSender)
        videoSender->resume();
    if (audioSender)
        audioSender->resumeRecorder();
    if (controlReceiver)
        controlReceiver->setPaused(false);
}

bool desktop_rtsp::isMirrorPaused()
{
    std::lock_guard<std::mutex> guard(sendersLock);
    return videoSender ? videoSender->isPaused() : false;
}

void desktop_rtsp::doWork()
{
    QLOG_DEBUG() << "RTSP Thread start";
    statusOkReported = false;

    if (!connectControlSocket()) {
        QLOG_DEBUG() << "RTSP connect failed";
        QThread::msleep(100);
        emit onStreamError(STATUS_ERROR_RTSP_CONNECT);
    } else {
        const int describe = sendRequestDescribe();
        if (describe == STATUS_ERROR_REFUSED) {
            QThread::msleep(100);
            QLOG_DEBUG() << " refuse share screen.";
            emit onStreamError(STATUS_ERROR_REFUSED);
        } else if (describe == STATUS_ERROR_HUB_REFUSED) {
            QThread::msleep(100);
            QLOG_DEBUG() << "Hub refuse share screen.";
            emit onStreamError(STATUS_ERROR_HUB_REFUSED);
        } else {
            runSession();
        }
    }
    endWorker();
}

bool desktop_rtsp::connectControlSocket()
{
    socket = new QTcpSocket;
    if (!ipValid) {
        QLOG_ERROR() << "RTSP: not an IPv4 address, no connection made:" << ip.left(64);
        return false;
    }
    socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    // A plain IPv4 address text: no name lookup.
    socket->connectToHost(ip, controlPort, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    QLOG_DEBUG() << "RTSP connect start";
    return socket->waitForConnected(connectTimeoutMs);
}

void desktop_rtsp::runSession()
{
    startMirror();
    captureChecked = false;
    checkCapture();
    emit onStreamSuccess();
    qint64 lastHeartbeat = 0;
    heartBeatTimeout = 0;

    while (running.load()) {
        if (stopRequest.load()) {
            QLOG_INFO() << "Rtsp req quit...";
            break;
        }
        const int streamStatus = videoSender->statusErrorCode();
        if (streamStatus != 0) {
            emit onStreamError(streamStatus);
            QLOG_INFO() << "Rtsp exit with stream err code = " << streamStatus;
            break;
        }
        if (!statusOkReported && videoSender->isConnectSuccess()) {
            QLOG_DEBUG() << "isConnectSuccess true";
            emit onStreamError(STATUS_OK);
            statusOkReported = true;
        }
        checkCapture();

        QThread::msleep(sessionPollMs);

        if (monotonicMilliseconds() - lastHeartbeat > heartbeatIntervalMs) {
            if (sendRequestOptions() < 0) {
                ++heartBeatTimeout;
                QLOG_INFO() << "Rtsp heartbeat timeout: " << heartBeatTimeout;
            } else {
                heartBeatTimeout = 0;
            }
            lastHeartbeat = monotonicMilliseconds();
        }

        if (socket->state() == QAbstractSocket::ConnectedState) {
            if (heartBeatTimeout <= maxFailedHeartbeats)
                continue;
            emit onStreamError(STATUS_ERROR_HEARTBEAT);
            QLOG_INFO() << "Rtsp exit with heartbeat timeout " << STATUS_ERROR_HEARTBEAT;
            break;
        }
        QLOG_DEBUG() << "socket(51040) disconnect " << socket->errorString();
        heartBeatTimeout = maxFailedHeartbeats + 1;
        emit onStreamError(STATUS_ERROR_HEARTBEAT);
        QLOG_INFO() << "Rtsp socket exit with socket state: " << socket->state();
        break;
    }

    const int streamStatus = videoSender->statusErrorCode();
    const bool reconnecting = reconnect.load();
    if (reconnecting || heartBeatTimeout > maxFailedHeartbeats || streamStatus > 0) {
        qDebug() << reconnecting;
        qDebug() << heartBeatTimeout;
        QLOG_INFO() << "Rtsp exit and begin reconnecting " << "reconnecting " << reconnecting
                    << "heartBeatTimeout" << heartBeatTimeout << "statusErrorCode " << streamStatus;
    } else {
        QLOG_INFO() << "c";
        sendRequestTeardown();
    }
    stopMirror();
}

// The capture check: the video sender learns whether its capture works only once its
// stream is up and its first set-up has run, which may be after the senders were
// started. The session asks on every pass until the answer is known, and reports a
// failed set-up once.
void desktop_rtsp::checkCapture()
{
    if (captureChecked)
        return;
    const CastVideoSender::CaptureState state = videoSender->captureState();
    if (state == CastVideoSender::CaptureUnknown)
        return;
    captureChecked = true;
    if (state == CastVideoSender::CaptureFailed) {
        QLOG_DEBUG() << "desktop_rtsp screen capture not ready";
        emit screengrabFailedSignal();
    }
}

// Closing a socket with the receiver's bytes still unread makes the system reset the
// connection, and a reset throws away what the receiver has not read yet, such as the
// TEARDOWN written just before. So: everything written goes out, our side ends with a
// FIN, and what the receiver still sends is read until it closes too (or a short while).
void desktop_rtsp::closeSessionSocket()
{
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->flush();
        if (socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(replyTimeoutMs);
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        QElapsedTimer clock;
        clock.start();
        while (socket->state() == QAbstractSocket::ConnectedState) {
            socket->readAll();
            const qint64 left = closeDrainMs - clock.elapsed();
            if (left <= 0 || !socket->waitForReadyRead(int(left)))
                break;
        }
        socket->readAll();
    }
    delete socket;
    socket = nullptr;
}

void desktop_rtsp::endWorker()
{
    closeSessionSocket();
    QThread* thread = workerThread;
    // Back to the thread that owns this object, before the owner may delete it.
    moveToThread(ownerThread);
    stopRequest.store(0);
    // doWork() runs as the thread's event loop's one event: the loop ends once it returns.
    thread->quit();
    running.store(0);
    QLOG_DEBUG() << "RTSP Thread stop";
}

void desktop_rtsp::startMirror()
{
    QLOG_DEBUG() << "desktop_rtsp startMirror begin\n";
    sendRequestSetupVideo();

    CastVideoSender* previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(sendersLock);
        std::swap(previous, videoSender);
    }
    if (previous) {
        previous->stopMirror();
        delete previous;
    }
    CastVideoSender* video = senders->createVideoSender(ip, vk_fd, vk_path, wayland, safeMode.load());
    {
        std::lock_guard<std::mutex> guard(sendersLock);
        videoSender = video;
    }
    video->startMirror();

    sendRequestSetupAudio();
    QLOG_DEBUG() << "Audio pcm Port: " << audioDataPort;
    if (audioDataPort > 0) {
        CastAudioSender* audio = senders->createAudioSender(ip, audioDataPort);
        {
            std::lock_guard<std::mutex> guard(sendersLock);
            audioSender = audio;
        }
        audio->startRecorder();
    }

    CastControlReceiver* control = senders->createControlReceiver(ip);
    {
        std::lock_guard<std::mutex> guard(sendersLock);
        controlReceiver = control;
    }
    QLOG_DEBUG() << "desktop_rtsp startMirror over";
}

void desktop_rtsp::stopMirror()
{
    QLOG_DEBUG() << "desktop_rtsp stopMirror begin\n";
    // Each reference is taken out under the lock, so that a pause from the GUI thread
    // either finishes before the sender goes or no longer finds it.
    CastVideoSender* video = nullptr;
    CastAudioSender* audio = nullptr;
    CastControlReceiver* control = nullptr;
    {
        std::lock_guard<std::mutex> guard(sendersLock);
        std::swap(video, videoSender);
    }
    if (video) {
        video->stopMirror();
        delete video;
    }
    {
        std::lock_guard<std::mutex> guard(sendersLock);
        std::swap(audio, audioSender);
    }
    if (audio) {
        audio->stopRecorder();
        delete audio;
    }
    {
        std::lock_guard<std::mutex> guard(sendersLock);
        std::swap(control, controlReceiver);
    }
    if (control) {
        control->clearMouseSender();
        delete control;
    }
    QLOG_DEBUG() << "desktop_rtsp stopMirror over";
}

// Writes the head and the body and pushes them out; the result of the last write.
int desktop_rtsp::writeRequest(const QByteArray& head, const QByteArray& body)
{
    qint64 result = socket->write(head);
    socket->flush();
    if (result >= 0 && !body.isEmpty()) {
        result = socket->write(body);
        socket->flush();
    }
    return result < 0 ? -1 : int(result);
}

QByteArray desktop_rtsp::readReply(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    HttpRequest reply;
    // Fed until the reply is whole, or the time is up: a reply in several segments is
    // read whole, and no reply, however it behaves, holds the session longer.
    while (reply.getStatus() != HttpRequest::complete && reply.getStatus() != HttpRequest::aborted) {
        if (socket->bytesAvailable() > 0) {
            reply.readFromSocket(socket);
            continue;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !socket->waitForReadyRead(int(left)))
            break;
    }
    return reply.getBody().left(replyBodyLimit);
}

int desktop_rtsp::sendRequestDescribe()
{
    QLOG_DEBUG() << "The requestdescribe is reconnecting:" << reconnect.load();
    const QByteArray head = CastSessionMessages::describeHead(ip, sequence++, reconnect.load());
    const qint64 written = socket->write(head);
    if (written < 0) {
        QLOG_INFO() << "RTSP sendRequestDescribe failed " << socket->errorString();
        return int(written);
    }
    socket->flush();

    const QByteArray body = readReply(replyTimeoutMs);
    QLOG_DEBUG() << "Describe data_len" << body.size();
    int result = 0;
    if (!body.isEmpty()) {
        QString answer;
        result = CastSessionMessages::describeAnswer(body, &answer);
        if (!answer.isNull()) {
            QLOG_DEBUG() << "Describe: " << answer;
        }
    }
    QLOG_DEBUG() << "ret: " << result;
    return result;
}

int desktop_rtsp::sendRequestSetupVideo()
{
    const QByteArray body = CastSessionMessages::videoStreamBody(CastSessionMessages::currentVideoStreamFacts());
    const int result = writeRequest(CastSessionMessages::setupHead(ip, sequence++, body.size()), body);
    readReply(replyTimeoutMs);
    return result;
}

int desktop_rtsp::sendRequestSetupAudio()
{
    const QByteArray body = CastSessionMessages::audioStreamBody();
    const int result = writeRequest(CastSessionMessages::setupHead(ip, sequence++, body.size()), body);
    const QByteArray replyBody = readReply(replyTimeoutMs);
    qDebug() << " data " << replyBody;
    const CastSessionMessages::AudioSetupReply reply = CastSessionMessages::audioSetupReply(replyBody);
    audioDataPort = reply.dataPort;
    audioControlPort = reply.controlPort;
    return result;
}

int desktop_rtsp::sendRequestOptions()
{
    // Whatever is still buffered came before this request and cannot be its reply.
    if (socket->bytesAvailable() > 0)
        socket->readAll();
    const qint64 written = socket->write(CastSessionMessages::optionsHead(ip, sequence++));
    if (written < 0) {
        QLOG_INFO() << "RTSP Send Heart beat failed " << socket->errorString();
        return int(written);
    }
    socket->flush();

    QElapsedTimer clock;
    clock.start();
    const bool arrived = socket->waitForReadyRead(heartbeatReplyTimeoutMs);
    if (arrived) {
        // Nothing of the reply is used, but it is read to its end within the heartbeat's
        // time, so that its rest is not taken for the next reply.
        readReply(int(qMax<qint64>(0, heartbeatReplyTimeoutMs - clock.elapsed())));
    }
    QLOG_INFO() << "(" << sequence << ")" << "HeartBeat: " << heartBeatTimeout;
    return arrived ? 0 : -1;
}

int desktop_rtsp::sendRequestTeardown()
{
    QLOG_DEBUG() << "desktop_rtsp sendRequestTeardown";
    const QByteArray body = CastSessionMessages::videoStreamBody(CastSessionMessages::currentVideoStreamFacts());
    writeRequest(CastSessionMessages::teardownHead(ip, sequence++, body.size()), body);
    return 0;
}
