#include "desktop_rtsp.h"

#include "QsLog.h"
#include "castsenders.h"
#include "castsessionmessages.h"
#include "httprequest.h"
#include "mirrorstatuscode.h"

#include <QAbstractSocket>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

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
// The most requests whose replies are kept owed: beyond, the oldest heartbeat's is forgotten,
// so that a receiver that answers the heartbeat with other numbers cannot grow the list for
// as long as the cast runs.
const int mostOwedKept = 16;
// No request: a wait that takes whatever replies come.
const int noRequest = -1;

std::atomic<int> startedWorkers{0};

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
        stopRequest.store(1);
        silenceSenders();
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
    stopRequest.store(1);
    silenceSenders();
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
            QLOG_DEBUG() << "RTSP connect failed";
            QThread::msleep(100);
            emit onStreamError(STATUS_ERROR_RTSP_CONNECT);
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
    emit onStreamError(code);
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
    return waitForConnection();
}

// QAbstractSocket::waitForConnected() gives the connection up when its time is over, so it
// cannot wait in short pieces: the worker's own event loop waits instead, looking for a
// stop every few milliseconds.
bool desktop_rtsp::waitForConnection()
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer look;
    look.setInterval(stopLookMs);
    connect(&look, &QTimer::timeout, &loop, [&] {
        if (stopRequested() || clock.elapsed() >= connectTimeoutMs)
            loop.quit();
    });
    connect(socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    connect(socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    look.start();
    if (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    if (socket->state() == QAbstractSocket::ConnectedState)
        return true;
    socket->abort();
    return false;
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
        if (lateRefusal != 0 || !videoSender)
            break;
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
        startLateSound();

        // The pass's pause listens to the receiver: a late refusal ends the session now, not
        // at the next heartbeat.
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

    // The user's stop ends the session with TEARDOWN, a reconnect's too; a session that
    // ended by itself, or that the receiver refused, has nothing to tear down.
    if (stoppedByUser && lateRefusal == 0) {
        QLOG_INFO() << "c";
        sendRequestTeardown();
    } else {
        const int streamStatus = videoSender ? videoSender->statusErrorCode() : 0;
        QLOG_INFO() << "Rtsp exit and begin reconnecting " << "reconnecting " << reconnect.load()
                    << "heartBeatTimeout" << heartBeatTimeout << "statusErrorCode " << streamStatus
                    << "refused" << lateRefusal;
    }
    stopMirror();
    // A stop that came with the refusal is the user's: as for any stopped session, no status.
    if (lateRefusal != 0 && !stoppedByUser)
        reportRefusal(lateRefusal);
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
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->flush();
        if (socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(replyTimeoutMs);
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        QElapsedTimer clock;
        clock.start();
        qint64 limit = closeDrainMs + qint64(qMin(repliesOwed(), mostOwedReplies)) * replyTimeoutMs;
        while (socket->state() == QAbstractSocket::ConnectedState) {
            if (socket->bytesAvailable() > 0) {
                const bool owing = repliesOwed() > 0;
                takeArrivedReplies();
                if (owing && repliesOwed() == 0)
                    limit = qMin(limit, clock.elapsed() + closeDrainMs);
                continue;
            }
            const qint64 left = limit - clock.elapsed();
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

// Each step looks for a stop (or a late refusal) first, and a sender is handed over only
// while the session is not silenced: once the session is asked to stop or refused, nothing
// more is asked of the receiver and no sender starts.
void desktop_rtsp::startMirror()
{
    QLOG_DEBUG() << "desktop_rtsp startMirror begin\n";
    if (sessionOver())
        return;
    sendRequestSetupVideo();
    if (sessionOver())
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
    QLOG_DEBUG() << "Audio pcm Port: " << audioDataPort;
    if (audioDataPort > 0 && !sessionOver() && !startSound(audioDataPort))
        return;

    if (sessionOver())
        return;
    CastControlReceiver* control = senders->createControlReceiver(ip);
    if (!adoptUnlessSilenced(sendersLock, silenced, controlReceiver, control))
        return;
    QLOG_DEBUG() << "desktop_rtsp startMirror over";
}

bool desktop_rtsp::startSound(int dataPort)
{
    CastAudioSender* audio = senders->createAudioSender(ip, dataPort);
    if (!adoptUnlessSilenced(sendersLock, silenced, audioSender, audio))
        return false;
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
    const int port = std::exchange(lateSoundPort, 0);
    if (port <= 0)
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

int desktop_rtsp::owe(RequestKind kind)
{
    if (owed.size() >= mostOwedKept) {
        for (int i = 0; i < owed.size(); ++i) {
            if (owed[i].kind == RequestKind::Options) {
                owed.removeAt(i);
                break;
            }
        }
    }
    const int cseq = sequence++;
    owed.append(OwedReply{cseq, kind});
    return cseq;
}

int desktop_rtsp::repliesOwed() const
{
    int count = 0;
    for (const OwedReply& request : owed)
        count += request.kind != RequestKind::Teardown;
    return count;
}

bool desktop_rtsp::sessionOver() const
{
    return stopRequested() || lateRefusal != 0;
}

// The wait is cut in slices, so that a stop is seen within a slice; the reply being read is
// kept from one wait to the next, so that one in several segments is read whole, whichever
// wait its segments come in.
bool desktop_rtsp::awaitReply(int cseq, int timeoutMs)
{
    awaitedSequence = cseq;
    awaitedAnswered = false;
    awaitedBody.clear();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        takeArrivedReplies();
        if (awaitedAnswered || sessionOver())
            break;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || socket->state() != QAbstractSocket::ConnectedState)
            break;
        waitForReceiver(int(qMin<qint64>(left, stopLookMs)));
    }
    awaitedSequence = noRequest;
    return awaitedAnswered;
}

// On the descriptor: QAbstractSocket::waitForReadyRead() that times out, as nearly every pass
// of the session loop does, sets a translated error text, a lookup in the translation tables
// fifty times a second. Qt is asked to read only once there is something to read, or the
// connection's end to see. (Bytes of a request that the socket could not take at once go out
// with the next request's flush.)
void desktop_rtsp::waitForReceiver(int timeoutMs)
{
    pollfd watched{int(socket->socketDescriptor()), POLLIN, 0};
    if (::poll(&watched, 1, timeoutMs) > 0)
        socket->waitForReadyRead(0);
}

void desktop_rtsp::takeArrivedReplies()
{
    if (socket->bytesAvailable() > 0)
        heard = true;
    // Each step takes a byte or ends the reply, so this ends with what has come.
    while (socket->bytesAvailable() > 0) {
        incoming->readFromSocket(socket);
        const HttpRequest::RequestStatus status = incoming->getStatus();
        if (status != HttpRequest::complete && status != HttpRequest::aborted)
            continue;
        // Where an unreadable reply ends is unknown, and so is where the next begins: what
        // has come with it goes too.
        if (status == HttpRequest::aborted)
            socket->readAll();
        std::unique_ptr<HttpRequest> reply = std::exchange(incoming, std::make_unique<HttpRequest>());
        takeReply(*reply);
    }
}

bool desktop_rtsp::takeHeard()
{
    return std::exchange(heard, false);
}

int desktop_rtsp::owedIndexFor(int cseq, bool describeAnswer) const
{
    auto indexOf = [this](const std::function<bool(const OwedReply&)>& answers) {
        for (int i = 0; i < owed.size(); ++i) {
            if (answers(owed[i]))
                return i;
        }
        return -1;
    };
    if (describeAnswer)
        return indexOf([](const OwedReply& request) { return request.kind == RequestKind::Describe; });
    const int named = indexOf([cseq](const OwedReply& request) { return request.sequence == cseq; });
    if (named >= 0)
        return named;
    return indexOf([this](const OwedReply& request) {
        return request.kind != RequestKind::Describe || request.sequence == awaitedSequence;
    });
}

// A reply answers the owed request whose CSeq it echoes. Receivers need not echo it: one
// whose CSeq names no request owed (one more than the request's, always 0, a number answered
// already), cannot be read, or is missing, is read in order, as the answer to the oldest
// request still owed. With nothing owed, it answers nothing.
//
// Two things only a reply's body tells keep a receiver that numbers its own way from being
// read one reply off. An answer to DESCRIBE ("allow_deny_key") is DESCRIBE's whatever its
// number, and no other request's: a refusal is never taken for a SETUP's answer. And a reply
// without that answer is not taken, in order, for a DESCRIBE whose wait is over: all a late
// answer of DESCRIBE can change is a refusal, so such a reply is a later request's (a
// receiver that never answers DESCRIBE would otherwise have every later reply read as the
// answer to the request before it).
void desktop_rtsp::takeReply(const HttpRequest& reply)
{
    const int cseq = CastSessionMessages::replySequence(reply.getHeaderMap());
    auto shownCseq = [cseq] {
        return cseq >= 0 ? QString::number(cseq)
                         : QLatin1String(cseq == CastSessionMessages::noSequence ? "none" : "unreadable");
    };
    // An unreadable reply answers with nothing: as one without a body.
    const QByteArray body
        = reply.getStatus() == HttpRequest::complete ? reply.getBody().left(replyBodyLimit) : QByteArray();
    const int at = owedIndexFor(cseq, CastSessionMessages::carriesDescribeAnswer(body));
    if (at < 0) {
        if (strayReplyTrace.take()) {
            QLOG_WARN() << "RTSP: a reply with no request owed is dropped, CSeq" << shownCseq();
        }
        return;
    }
    const OwedReply request = owed.takeAt(at);
    if (request.sequence != cseq && cseq != CastSessionMessages::noSequence && !inOrderNoted) {
        inOrderNoted = true;
        QLOG_INFO() << "RTSP: the receiver numbers its replies its own way (CSeq" << shownCseq() << "for request"
                    << request.sequence << "): its replies are read in order";
    }
    if (request.sequence == awaitedSequence) {
        awaitedAnswered = true;
        awaitedBody = body;
        return;
    }
    takeLateReply(request, body);
}

// A refusal of DESCRIBE, however late, ends the session; an allow changes nothing, the
// session went on at the end of the wait. The audio SETUP's late ports start the sound,
// which the session went on without. Every other late answer was given up on when its wait
// ended.
void desktop_rtsp::takeLateReply(const OwedReply& request, const QByteArray& body)
{
    if (request.kind == RequestKind::SetupAudio) {
        const CastSessionMessages::AudioSetupReply reply = CastSessionMessages::audioSetupReply(body);
        QLOG_INFO() << "RTSP: the audio SETUP was answered after its wait, data port" << reply.dataPort;
        audioDataPort = reply.dataPort;
        audioControlPort = reply.controlPort;
        lateSoundPort = reply.dataPort;
        return;
    }
    if (request.kind != RequestKind::Describe) {
        QLOG_DEBUG() << "RTSP: the late reply to request" << request.sequence << "is dropped";
        return;
    }
    QString answer;
    const int result = CastSessionMessages::describeAnswer(body, &answer);
    if (result == STATUS_OK) {
        QLOG_INFO() << "RTSP: the receiver allowed the cast after the wait for its answer; the answer is dropped";
        return;
    }
    QLOG_INFO() << "RTSP: the receiver refused the cast after the wait for its answer:"
                << LogBudget::shortened(answer) << result;
    lateRefusal = result;
    // As a stop: nothing more reaches the receiver from now on.
    silenceSenders();
}

int desktop_rtsp::sendRequestDescribe()
{
    QLOG_DEBUG() << "The requestdescribe is reconnecting:" << reconnect.load();
    const int cseq = owe(RequestKind::Describe);
    const QByteArray head = CastSessionMessages::describeHead(ip, cseq, reconnect.load());
    const qint64 written = socket->write(head);
    if (written < 0) {
        QLOG_INFO() << "RTSP sendRequestDescribe failed " << socket->errorString();
        return int(written);
    }
    socket->flush();

    const QByteArray body = awaitReply(cseq, replyTimeoutMs) ? awaitedBody : QByteArray();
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
    awaitReply(cseq, replyTimeoutMs);
    return result;
}

int desktop_rtsp::sendRequestSetupAudio()
{
    const QByteArray body = CastSessionMessages::audioStreamBody();
    const int cseq = owe(RequestKind::SetupAudio);
    const int result = writeRequest(CastSessionMessages::setupHead(ip, cseq, body.size()), body);
    const QByteArray replyBody = awaitReply(cseq, replyTimeoutMs) ? awaitedBody : QByteArray();
    qDebug() << " data " << replyBody;
    const CastSessionMessages::AudioSetupReply reply = CastSessionMessages::audioSetupReply(replyBody);
    audioDataPort = reply.dataPort;
    audioControlPort = reply.controlPort;
    return result;
}

int desktop_rtsp::sendRequestOptions()
{
    const int cseq = owe(RequestKind::Options);
    const qint64 written = socket->write(CastSessionMessages::optionsHead(ip, cseq));
    if (written < 0) {
        QLOG_INFO() << "RTSP Send Heart beat failed " << socket->errorString();
        return int(written);
    }
    socket->flush();

    // Any byte of the receiver within the heartbeat's time shows it alive; its reply is
    // read to its end within that time, so that its rest is not left for the next wait.
    awaitReply(cseq, heartbeatReplyTimeoutMs);
    QLOG_INFO() << "(" << sequence << ")" << "HeartBeat: " << heartBeatTimeout;
    return takeHeard() ? 0 : -1;
}

int desktop_rtsp::sendRequestTeardown()
{
    QLOG_DEBUG() << "desktop_rtsp sendRequestTeardown";
    const QByteArray body = CastSessionMessages::videoStreamBody(CastSessionMessages::currentVideoStreamFacts());
    // Its answer, if any, is not waited for.
    writeRequest(CastSessionMessages::teardownHead(ip, owe(RequestKind::Teardown), body.size()), body);
    return 0;
}
