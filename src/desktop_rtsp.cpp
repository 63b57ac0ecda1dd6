#include "desktop_rtsp.h"

#include "QsLog.h"
#include "castcontrolconnection.h"
#include "castsenders.h"
#include "castsessionmessages.h"
#include "httprequest.h"
#include "mirrorstatuscode.h"

#include <QAbstractSocket>
#include <QIODevice>
#include <QDebug>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QThread>

#include <chrono>
#include <cstring>
#include <utility>

namespace {

const int connectTimeoutMs = 6000;
const int replyTimeoutMs = 2000;
const int heartbeatReplyTimeoutMs = 1000;
const int heartbeatIntervalMs = 999;
const int maxFailedHeartbeats = 3;
const int sessionPollMs = 20;
// How often a wait for the receiver looks whether the session was asked to stop.
const int stopLookMs = 20;
const int replyBodyLimit = 4096;
// How long the close waits for the receiver to end its side after ours has ended.
const int closeDrainMs = 1000;
// The most replies the close waits for, each as long as the session would have.
const int mostOwedReplies = 3;
// No request: a wait that takes whatever replies come.
const int noRequest = -1;
// What one read of the receiver takes at the most: a receiver that floods the connection has
// the reading thread hand the lock over between pieces.
const int readPieceBytes = 65536;

std::atomic<int> startedWorkers{0};

// What has arrived, as the device the reply reader takes its steps from. QBuffer hands a line
// out a byte at a time, which a receiver flooding the connection would make the reading
// thread's main cost; this finds the line's end in one search.
class ArrivedBytes : public QIODevice
{
public:
    explicit ArrivedBytes(const QByteArray& bytes)
        : bytes(bytes)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return bytes.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = qMin<qint64>(maxSize, bytes.size() - pos());
        memcpy(data, bytes.constData() + pos(), size_t(count));
        return count;
    }
    qint64 readLineData(char* data, qint64 maxSize) override
    {
        const char* from = bytes.constData() + pos();
        const qint64 left = qMin<qint64>(maxSize, bytes.size() - pos());
        const void* end = memchr(from, '\n', size_t(left));
        const qint64 count = end ? static_cast<const char*>(end) - from + 1 : left;
        memcpy(data, from, size_t(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray& bytes;
};

qint64 monotonicMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Hands a sender just made to the session, unless a stop has silenced the session: then the
// sender is deleted before it ever started, and false returned.
template <typename Sender>
bool adoptUnlessSilenced(std::mutex& lock, const bool& silenced, Sender*& slot, Sender* sender)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!silenced) {
            slot = sender;
            return true;
        }
    }
    QLOG_DEBUG() << "RTSP: stopped while it started: a sender made meanwhile is not started";
    delete sender;
    return false;
}

} // namespace

desktop_rtsp::desktop_rtsp(const char* ip, int vk_fd, int vk_path, bool wayland)
    : desktop_rtsp(ip, vk_fd, vk_path, wayland, realCastSenderFactory(), defaultControlPort)
{
}

desktop_rtsp::desktop_rtsp(const char* ip, int vk_fd, int vk_path, bool wayland,
                           CastSenderFactory* senders, quint16 controlPort, WorkerThreadMaker makeWorkerThread)
    : controlPort(controlPort)
    , incoming(std::make_unique<HttpRequest>())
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
    if (running.load()) {
        requestStop();
        silenceSenders();
        wakeWorker();
    }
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
    ++startedWorkers;
    workerCounted = true;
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
    if (workerThread == nullptr || !running.load())
        return;
    // The worker reads the request between the steps of its start, in its waits for the
    // receiver and at the top of its session loop, and then ends the session in its own
    // time. What goes to the receiver stops now, whatever the worker is busy with.
    requestStop();
    silenceSenders();
    wakeWorker();
}

void desktop_rtsp::wakeWorker()
{
    // Taken once, so that a wait either sees the stop or is waiting for the notification.
    { std::lock_guard<std::mutex> guard(replyLock); }
    replyCame.notify_all();
}

void desktop_rtsp::silenceSenders()
{
    std::lock_guard<std::mutex> guard(sendersLock);
    silenced = true;
    if (videoSender)
        videoSender->silence();
    if (audioSender)
        audioSender->silence();
    if (controlReceiver)
        controlReceiver->silence();
}

void desktop_rtsp::requestStop()
{
    // Under the status lock: a refusal read on the connection's thread either reports before
    // the stop or sees it.
    std::lock_guard<std::mutex> guard(statusLock);
    stopRequest.store(1);
}

bool desktop_rtsp::stopRequested() const
{
    return stopRequest.load() != 0;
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
    // Read again once the thread is over: the loop may have ended on the thread's end, with
    // the flag last read before the worker cleared it, and what orders the worker's last
    // touch of this object before the delete below is then only inside QThread's wait,
    // where the race detector does not look. This read sees the worker's clearing.
    (void)running.load();
    if (workerCounted)
        --startedWorkers;
    workerCounted = false;
    delete workerThread;
    workerThread = nullptr;
}

int desktop_rtsp::unjoinedWorkers()
{
    return startedWorkers.load();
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
    // A stop is for good: a silenced session never sends again.
    if (silenced)
        return;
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
        // A session stopped while it connected has no outcome to report.
        if (!stopRequested()) {
            QLOG_DEBUG() << "RTSP connect failed" << connection->errorText();
            QThread::msleep(100);
            reportStatus(STATUS_ERROR_RTSP_CONNECT);
        }
    } else {
        const int describe = sendRequestDescribe();
        if (describe == STATUS_ERROR_REFUSED || describe == STATUS_ERROR_HUB_REFUSED)
            reportRefusal(describe);
        else
            runSession();
    }
    endWorker();
}

void desktop_rtsp::reportRefusal(int code)
{
    QThread::msleep(100);
    if (code == STATUS_ERROR_REFUSED) {
        QLOG_DEBUG() << " refuse share screen.";
    } else {
        QLOG_DEBUG() << "Hub refuse share screen.";
    }
    reportStatus(code);
}

void desktop_rtsp::reportStatus(int code)
{
    std::lock_guard<std::mutex> guard(statusLock);
    if (finalStatusReported)
        return;
    finalStatusReported = code != STATUS_OK;
    emit onStreamError(code);
}

void desktop_rtsp::reportStatusUnlessStopped(int code)
{
    std::lock_guard<std::mutex> guard(statusLock);
    if (finalStatusReported || stopRequested())
        return;
    finalStatusReported = true;
    emit onStreamError(code);
}

bool desktop_rtsp::connectControlSocket()
{
    connection = std::make_unique<CastControlConnection>();
    if (!ipValid) {
        QLOG_ERROR() << "RTSP: not an IPv4 address, no connection made:" << ip.left(64);
        return false;
    }
    QLOG_DEBUG() << "RTSP connect start";
    if (!connection->connectTo(ip, controlPort, connectTimeoutMs, stopLookMs, [this] { return stopRequested(); }))
        return false;
    // A session that could not hear the receiver could not hear a refusal either.
    if (!connection->watch([this] { receiverSent(); }, makeWorkerThread())) {
        QLOG_ERROR() << "RTSP: the connection's reading thread could not be started:" << connection->errorText();
        return false;
    }
    return true;
}

void desktop_rtsp::runSession()
{
    startMirror();
    // A session stopped or refused while it started leaves the loop at once: nothing to
    // report but the refusal.
    if (!sessionOver()) {
        captureChecked = false;
        checkCapture();
        emit onStreamSuccess();
    }
    qint64 lastHeartbeat = 0;
    heartBeatTimeout = 0;
    // Looked at first in every pass: a stream that fails as the stop silences it has not
    // ended the session by itself.
    bool stoppedByUser = false;

    while (running.load()) {
        if (stopRequested()) {
            QLOG_INFO() << "Rtsp req quit...";
            stoppedByUser = true;
            break;
        }
        // No video sender without a stop means a refusal silenced the start.
        if (lateRefusal.load() != 0 || !videoSender)
            break;
        const int streamStatus = videoSender->statusErrorCode();
        if (streamStatus != 0) {
            reportStatus(streamStatus);
            QLOG_INFO() << "Rtsp exit with stream err code = " << streamStatus;
            break;
        }
        if (!statusOkReported && videoSender->isConnectSuccess()) {
            QLOG_DEBUG() << "isConnectSuccess true";
            reportStatus(STATUS_OK);
            statusOkReported = true;
        }
        checkCapture();
        startLateSound();

        // The pass's pause ends early for a stop, a refusal or the connection's end.
        awaitReply(noRequest, sessionPollMs);
        if (sessionOver())
            continue;
        // A receiver on a busy network may answer a heartbeat after its wait: whatever it
        // sends shows it alive, and answers every heartbeat sent before.
        if (takeHeard() && heartBeatTimeout > 0) {
            QLOG_INFO() << "Rtsp heartbeat answered after its wait";
            heartBeatTimeout = 0;
        }

        if (monotonicMilliseconds() - lastHeartbeat > heartbeatIntervalMs) {
            const int heartbeat = sendRequestOptions();
            // A heartbeat cut short by a stop or a refusal has not failed; the next pass ends
            // the loop.
            if (sessionOver())
                continue;
            if (heartbeat < 0) {
                ++heartBeatTimeout;
                QLOG_INFO() << "Rtsp heartbeat timeout: " << heartBeatTimeout;
            } else {
                heartBeatTimeout = 0;
            }
            lastHeartbeat = monotonicMilliseconds();
        }

        if (connection->isOpen()) {
            if (heartBeatTimeout <= maxFailedHeartbeats)
                continue;
            reportStatus(STATUS_ERROR_HEARTBEAT);
            QLOG_INFO() << "Rtsp exit with heartbeat timeout " << STATUS_ERROR_HEARTBEAT;
            break;
        }
        QLOG_DEBUG() << "socket(51040) disconnect " << connection->errorText();
        heartBeatTimeout = maxFailedHeartbeats + 1;
        reportStatus(STATUS_ERROR_HEARTBEAT);
        QLOG_INFO() << "Rtsp socket exit, the connection is closed";
        break;
    }

    // The user's stop ends the session with TEARDOWN, a reconnect's too; a session that
    // ended by itself, or that the receiver refused, has nothing to tear down. A refusal's
    // status went out as it came.
    if (stoppedByUser && lateRefusal.load() == 0) {
        QLOG_INFO() << "c";
        sendRequestTeardown();
    } else {
        const int streamStatus = videoSender ? videoSender->statusErrorCode() : 0;
        QLOG_INFO() << "Rtsp exit and begin reconnecting " << "reconnecting " << reconnect.load()
                    << "heartBeatTimeout" << heartBeatTimeout << "statusErrorCode " << streamStatus
                    << "refused" << lateRefusal.load();
    }
    stopMirror();
}

// The capture check: the video sender learns whether its capture works only once its
// stream is up and its first set-up has run, which may be after the senders were
// started. The session asks on every pass until the answer is known, and reports a
// failed set-up once.
void desktop_rtsp::checkCapture()
{
    if (captureChecked || !videoSender)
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
// FIN, and what the receiver still sends is read until it closes too, or a while. A
// receiver that answers its requests in order reads the TEARDOWN only once it has sent the
// replies it still owes (a stop does not wait for them, nor do late ones the session gave
// up on): the close waits for those as long as the session would have, at most for three,
// and then a while; a receiver that never answers holds the end no longer than that.
void desktop_rtsp::closeSessionSocket()
{
    if (connection->isOpen()) {
        connection->finishWriting(replyTimeoutMs);
        QElapsedTimer clock;
        clock.start();
        std::unique_lock<std::mutex> guard(replyLock);
        bool owing = router.owedReplies() > 0;
        qint64 limit = closeDrainMs + qint64(qMin(router.owedReplies(), mostOwedReplies)) * replyTimeoutMs;
        while (!receiverGone) {
            if (owing && router.owedReplies() == 0) {
                owing = false;
                limit = qMin(limit, clock.elapsed() + closeDrainMs);
            }
            const qint64 left = limit - clock.elapsed();
            if (left <= 0)
                break;
            replyCame.wait_for(guard, std::chrono::milliseconds(left));
        }
    }
    connection->stopWatching();
    {
        // What is left unread goes before the close, which would otherwise be a reset.
        std::lock_guard<std::mutex> guard(replyLock);
        bool ended = false;
        while (!connection->readArrived(readPieceBytes, &ended).isEmpty() && !ended) {
        }
    }
    connection.reset();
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

// Each step looks for a stop or a refusal first, in what the receiver has sent by then, and a
// sender is handed over only while the session is not silenced: once the session is asked to
// stop or refused, nothing more is asked of the receiver and no sender starts or connects.
void desktop_rtsp::startMirror()
{
    QLOG_DEBUG() << "desktop_rtsp startMirror begin\n";
    if (sessionOver())
        return;
    sendRequestSetupVideo();
    if (sessionOverNow())
        return;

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
    if (!adoptUnlessSilenced(sendersLock, silenced, videoSender, video))
        return;
    video->startMirror();

    if (sessionOver())
        return;
    sendRequestSetupAudio();
    int dataPort = 0;
    {
        std::lock_guard<std::mutex> guard(replyLock);
        dataPort = audioDataPort;
    }
    QLOG_DEBUG() << "Audio pcm Port: " << dataPort;
    if (dataPort > 0 && !sessionOverNow() && !startSound(dataPort))
        return;

    // The reverse control connects the moment it is made.
    if (sessionOverNow())
        return;
    CastControlReceiver* control = senders->createControlReceiver(ip);
    if (!adoptUnlessSilenced(sendersLock, silenced, controlReceiver, control))
        return;
    QLOG_DEBUG() << "desktop_rtsp startMirror over";
}

bool desktop_rtsp::startSound(int dataPort)
{
    if (dataPort == soundPort)
        return true;
    // The sound went to a port that a reply without the sound's type named, and the audio
    // SETUP's own answer names another: the sound moves there.
    CastAudioSender* previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(sendersLock);
        std::swap(previous, audioSender);
    }
    if (previous) {
        QLOG_INFO() << "RTSP: the sound moves from port" << soundPort << "to" << dataPort;
        previous->stopRecorder();
        delete previous;
        soundPort = 0;
    }
    CastAudioSender* audio = senders->createAudioSender(ip, dataPort);
    if (!adoptUnlessSilenced(sendersLock, silenced, audioSender, audio))
        return false;
    soundPort = dataPort;
    audio->startRecorder();
    // A pause that came while the sound started (the user's button is there from the cast's
    // start on) found no recorder to pause yet.
    std::lock_guard<std::mutex> guard(sendersLock);
    if (videoSender && videoSender->isPaused())
        audio->pauseRecorder();
    return true;
}

// Here and not where the reply is read: the reply may come in any wait, the close's
// included, and the sound's start holds the worker about a second, which in a request's wait
// would hold the heartbeat and the stop's look with it.
void desktop_rtsp::startLateSound()
{
    int port = 0;
    {
        std::lock_guard<std::mutex> guard(replyLock);
        port = std::exchange(lateSoundPort, 0);
    }
    if (port <= 0 || sessionOverNow())
        return;
    QLOG_DEBUG() << "Audio pcm Port: " << port;
    startSound(port);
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

// Writes the head and the body; what the connection cannot take at once goes out with the
// next request. The number of bytes, or -1 when the connection has failed.
int desktop_rtsp::writeRequest(const QByteArray& head, const QByteArray& body)
{
    return connection->write(head + body) ? head.size() + body.size() : -1;
}

int desktop_rtsp::owe(RequestKind kind)
{
    std::lock_guard<std::mutex> guard(replyLock);
    const int cseq = router.owe(kind);
    // Its wait begins now: the reply may come before the worker waits for it.
    if (kind != RequestKind::Teardown) {
        awaitedSequence = cseq;
        awaitedAnswered = false;
        awaitedBody.clear();
    }
    return cseq;
}

bool desktop_rtsp::sessionOver() const
{
    return stopRequested() || lateRefusal.load() != 0;
}

bool desktop_rtsp::sessionOverNow()
{
    {
        std::lock_guard<std::mutex> guard(replyLock);
        readReceiverLocked();
    }
    return sessionOver();
}

bool desktop_rtsp::awaitReply(int cseq, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(replyLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    replyCame.wait_until(guard, deadline, [this, cseq] {
        return (cseq != noRequest && awaitedAnswered) || sessionOver() || receiverGone;
    });
    if (cseq == noRequest)
        return false;
    router.endWait(cseq);
    awaitedSequence = noRequest;
    return awaitedAnswered;
}

void desktop_rtsp::receiverSent()
{
    {
        std::lock_guard<std::mutex> guard(replyLock);
        readReceiverLocked();
    }
    replyCame.notify_all();
}

void desktop_rtsp::readReceiverLocked()
{
    bool ended = false;
    const QByteArray arrived = connection->readArrived(readPieceBytes, &ended);
    if (!arrived.isEmpty()) {
        heard = true;
        unread += arrived;
        takeReplies();
    }
    if (ended && !receiverGone) {
        receiverGone = true;
        QLOG_DEBUG() << "RTSP: the receiver's side of the connection ended:" << connection->errorText();
    }
}

// The reply reader takes a step at a time from what has arrived; each step takes a byte or
// ends the reply, so this ends with what has come.
void desktop_rtsp::takeReplies()
{
    ArrivedBytes source(unread);
    qint64 taken = 0;
    while (source.bytesAvailable() > 0) {
        incoming->readFromSocket(&source);
        taken = source.pos();
        const HttpRequest::RequestStatus status = incoming->getStatus();
        if (status != HttpRequest::complete && status != HttpRequest::aborted)
            continue;
        // Where an unreadable reply ends is unknown, and so is where the next begins: what
        // has come with it goes too.
        if (status == HttpRequest::aborted)
            taken = unread.size();
        std::unique_ptr<HttpRequest> reply = std::exchange(incoming, std::make_unique<HttpRequest>());
        takeReply(*reply);
        if (status == HttpRequest::aborted)
            break;
    }
    source.close();
    unread.remove(0, int(taken));
}

bool desktop_rtsp::takeHeard()
{
    std::lock_guard<std::mutex> guard(replyLock);
    return std::exchange(heard, false);
}

void desktop_rtsp::takeReply(const HttpRequest& reply)
{
    CastReplyRouter::Reply taken;
    taken.cseq = CastSessionMessages::replySequence(reply.getHeaderMap());
    // An unreadable reply answers with nothing: as one without a body.
    const QByteArray body
        = reply.getStatus() == HttpRequest::complete ? reply.getBody().left(replyBodyLimit) : QByteArray();
    const CastSessionMessages::ReplyBody says = CastSessionMessages::readReplyBody(body);
    taken.describeAnswer = !says.describeAnswer.isNull();
    taken.refusal = taken.describeAnswer && CastSessionMessages::describeStatus(says.describeAnswer) != STATUS_OK;
    taken.streamType = says.streamType;
    const bool ownWayBefore = router.numbering() == CastReplyRouter::Numbering::OwnWay;
    const CastReplyRouter::Route route = router.route(taken);
    if (!ownWayBefore && router.numbering() == CastReplyRouter::Numbering::OwnWay) {
        QLOG_INFO() << "RTSP: the receiver numbers its replies its own way (CSeq" << taken.cseq << "for request"
                    << route.sequence << "): its replies are read in order";
    }
    const bool answer = route.outcome == CastReplyRouter::Outcome::Answer;
    if (taken.refusal && !(answer && route.kind == RequestKind::Describe && route.sequence == awaitedSequence)) {
        // Only DESCRIBE's answer in its wait is left to the worker, as the session's first
        // step; any other refusal, whatever request it was taken for, acts now.
        takeRefusal(route, says.describeAnswer);
        return;
    }
    if (!answer) {
        dropReply(route);
        return;
    }
    if (route.sequence == awaitedSequence) {
        awaitedAnswered = true;
        awaitedBody = body;
        return;
    }
    takeLateReply(route.kind, body);
}

void desktop_rtsp::dropReply(const CastReplyRouter::Route& route)
{
    if (!strayReplyTrace.take())
        return;
    switch (route.outcome) {
    case CastReplyRouter::Outcome::Repeat:
        QLOG_WARN() << "RTSP: a reply sent again is dropped, CSeq" << route.sequence;
        break;
    case CastReplyRouter::Outcome::Stray:
        QLOG_WARN() << "RTSP: a reply to a request never made is dropped, CSeq" << route.sequence;
        break;
    default:
        QLOG_WARN() << "RTSP: a reply with no request owed is dropped, CSeq" << route.sequence;
        break;
    }
}

// An allow of DESCRIBE after its wait changes nothing: the session went on at the end of the
// wait. The audio SETUP's late ports start the sound, which the session went on without (or
// with another port, from a reply that did not say it was the audio SETUP's). Every other
// late answer was given up on when its wait ended.
void desktop_rtsp::takeLateReply(RequestKind kind, const QByteArray& body)
{
    if (kind == RequestKind::SetupAudio) {
        const CastSessionMessages::AudioSetupReply reply = CastSessionMessages::audioSetupReply(body);
        QLOG_INFO() << "RTSP: the audio SETUP was answered after its wait, data port" << reply.dataPort;
        audioDataPort = reply.dataPort;
        audioControlPort = reply.controlPort;
        lateSoundPort = reply.dataPort;
        return;
    }
    if (kind == RequestKind::Describe) {
        QLOG_INFO() << "RTSP: the receiver allowed the cast after the wait for its answer; the answer is dropped";
        return;
    }
    QLOG_DEBUG() << "RTSP: a late reply is dropped";
}

// A refusal ends the session the moment it comes, whenever that is and whatever the reply
// was taken for: as a stop, nothing more reaches the receiver from now on, whatever the worker
// is busy with. A stop that came first is the user's: as for any stopped session, no status.
void desktop_rtsp::takeRefusal(const CastReplyRouter::Route& route, const QString& answer)
{
    // The first refusal ends the session; any after it changes nothing.
    if (lateRefusal.load() != 0)
        return;
    const int result = CastSessionMessages::describeStatus(answer);
    const bool describe = route.outcome == CastReplyRouter::Outcome::Answer && route.kind == RequestKind::Describe;
    QLOG_INFO() << "RTSP: the receiver refused the cast"
                << (describe ? "after the wait for its answer:" : "in a reply not taken for DESCRIBE's answer:")
                << LogBudget::shortened(answer) << result;
    lateRefusal.store(result);
    silenceSenders();
    reportStatusUnlessStopped(result);
}

void desktop_rtsp::noteUnanswered(bool unanswered, const char* request) const
{
    if (unanswered && !sessionOver()) {
        QLOG_INFO() << "RTSP: the" << request << "was not answered within its wait";
    }
}

int desktop_rtsp::sendRequestDescribe()
{
    QLOG_DEBUG() << "The requestdescribe is reconnecting:" << reconnect.load();
    const int cseq = owe(RequestKind::Describe);
    if (writeRequest(CastSessionMessages::describeHead(ip, cseq, reconnect.load()), QByteArray()) < 0) {
        QLOG_INFO() << "RTSP sendRequestDescribe failed " << connection->errorText();
        awaitReply(cseq, 0);
        return -1;
    }

    const bool answered = awaitReply(cseq, replyTimeoutMs);
    noteUnanswered(!answered, "DESCRIBE");
    const QByteArray body = answered ? awaitedBody : QByteArray();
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
    const int cseq = owe(RequestKind::SetupVideo);
    const int result = writeRequest(CastSessionMessages::setupHead(ip, cseq, body.size()), body);
    noteUnanswered(!awaitReply(cseq, replyTimeoutMs), "video SETUP");
    return result;
}

int desktop_rtsp::sendRequestSetupAudio()
{
    const QByteArray body = CastSessionMessages::audioStreamBody();
    const int cseq = owe(RequestKind::SetupAudio);
    const int result = writeRequest(CastSessionMessages::setupHead(ip, cseq, body.size()), body);
    const bool answered = awaitReply(cseq, replyTimeoutMs);
    noteUnanswered(!answered, "audio SETUP");
    const QByteArray replyBody = answered ? awaitedBody : QByteArray();
    qDebug() << " data " << replyBody;
    const CastSessionMessages::AudioSetupReply reply = CastSessionMessages::audioSetupReply(replyBody);
    std::lock_guard<std::mutex> guard(replyLock);
    audioDataPort = reply.dataPort;
    audioControlPort = reply.controlPort;
    return result;
}

int desktop_rtsp::sendRequestOptions()
{
    const int cseq = owe(RequestKind::Options);
    if (writeRequest(CastSessionMessages::optionsHead(ip, cseq), QByteArray()) < 0) {
        QLOG_INFO() << "RTSP Send Heart beat failed " << connection->errorText();
        awaitReply(cseq, 0);
        return -1;
    }
    // Any byte of the receiver within the heartbeat's time shows it alive; its reply is
    // waited for within that time, so that it does not answer the next one.
    awaitReply(cseq, heartbeatReplyTimeoutMs);
    QLOG_INFO() << "(" << cseq + 1 << ")" << "HeartBeat: " << heartBeatTimeout;
    return takeHeard() ? 0 : -1;
}

int desktop_rtsp::sendRequestTeardown()
{
    QLOG_DEBUG() << "desktop_rtsp sendRequestTeardown";
    const QByteArray body = CastSessionMessages::videoStreamBody(CastSessionMessages::currentVideoStreamFacts());
    const int cseq = owe(RequestKind::Teardown);
    // Its answer, if any, is not waited for.
    writeRequest(CastSessionMessages::teardownHead(ip, cseq, body.size()), body);
    return 0;
}
