#ifndef DESKTOP_RTSP_H
#define DESKTOP_RTSP_H

#include "castreplyrouter.h"
#include "logbudget.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class CastAudioSender;
class CastControlConnection;
class CastControlReceiver;
class CastSenderFactory;
class CastVideoSender;
class HttpRequest;
class QThread;

// One cast of this PC's screen and sound to one receiver. The session runs on a worker
// thread of its own: it opens the control connection to the receiver's TCP port 51040,
// asks whether the cast is allowed (DESCRIBE), announces the video and the audio stream
// (SETUP), starts the video sender, the audio stream (when the receiver names a data port)
// and the reverse-control receiver, keeps the connection alive with an OPTIONS heartbeat
// every second and watches the video sender. Every outcome reaches the main window as one
// MirrorStatusCode through onStreamError(): 0 once the first picture has gone out, any
// other value when the cast has ended. A session the user stopped (stopRTSP) ends with
// TEARDOWN, whether or not it was opened as a reconnect; a session that ended by itself (a
// refusal, a failed stream or heartbeat, a lost connection) sends none.
//
// What the receiver sends is read the moment it arrives, on the connection's own thread
// (CastControlConnection), whatever the worker is busy with: a wait for a reply, a sender's
// start, the sound server. Each reply is taken for the request it answers as
// CastReplyRouter reads it (what its body says first: a SETUP reply by its stream type,
// DESCRIBE's by its key; then by its CSeq from a receiver that echoes it, else in order),
// whenever it comes. A reply after its wait is that request's late answer, never the next
// request's. A refusal, in any reply but DESCRIBE's answer in its wait (which the worker reads
// as its first step), ends the session as a refusal in time would (its status, no TEARDOWN)
// and, like a stop, silences the senders at once, from the reading thread: nothing more
// reaches the room once it has come, and its status goes to the owner then, unless the user
// stopped the session first. Before the worker opens a connection (a sender's start, the
// reverse control), it reads what the receiver has sent so far and looks at that. A late
// audio SETUP answer that names a data port starts the sound then (or moves it there, from a
// port that a reply without the sound's type named), from the session loop, unless the
// session is over. Every other late answer is dropped: the session went on without it.
// Whatever comes from the receiver answers every heartbeat sent before it: only four
// heartbeats in a row with nothing at all from the receiver end the cast.
//
// One object serves one session: create, (safeMode, setReconnect), startRTSP, stopRTSP,
// then delete once ended() has come. Neither startRTSP() nor stopRTSP() waits for the
// worker: startRTSP() starts the worker thread and returns, stopRTSP() silences the senders
// and asks the worker to end the session, and returns. A stop is the user's: from the
// moment stopRTSP() returns nothing more reaches the receiver's screen or speakers,
// whatever the worker is blocked in (a reply, the sound server, a sender's thread): each
// sender that exists is silenced on the caller's thread, and the worker starts no sender
// and sends no request of the start once it sees the stop, which it looks for between the
// steps of the start and which ends its every wait for the receiver. The
// worker then ends the session in its own time (TEARDOWN where it is due, the senders
// stopped) and the object reports ended() when its thread has finished, so that the owner
// never waits on its event loop. A session stopped before its senders ran reports no
// status. A worker thread that cannot be started ends the session at once, nothing sent:
// the object reports STATUS_ERROR_RTSP_CONNECT, as for a connection that failed, and then
// ended(). Deleting the object before ended() is allowed: the destructor stops a running
// session and joins the worker, waiting as long as the worker needs (in tests and tools;
// the program never deletes a session whose worker still runs).
//
// Threads: the constructor, safeMode, setReconnect(), startRTSP(), stopRTSP(), the pause
// operations and the destructor run on the owner's thread (the GUI thread in the program);
// doWork() and everything it calls (requests, starting and stopping the senders) on the
// worker thread; the reading of replies on the connection's thread, or on the worker when it
// looks before a step. The status signals are emitted on the worker thread, a late refusal's
// on the connection's, so the owner receives them queued, one final status at the most;
// ended() is emitted on the owner's thread (so are the status and ended() of a worker that
// could not be started). The object lives on the worker thread while the session runs and
// returns to the thread that started it when the session ends, before ended().
class desktop_rtsp : public QObject
{
    Q_OBJECT

public:
    static const quint16 defaultControlPort = 51040;
    // Makes a (not yet started) thread the session runs on: first its worker, then, from the
    // worker, the reader of its connection; the session owns them.
    using WorkerThreadMaker = std::function<QThread*()>;

    desktop_rtsp(const char* ip, int vk_fd, int vk_path, bool wayland);
    // For tests and tools: other senders, another control port, and other threads (empty: plain
    // QThreads).
    desktop_rtsp(const char* ip, int vk_fd, int vk_path, bool wayland,
                 CastSenderFactory* senders, quint16 controlPort, WorkerThreadMaker makeWorkerThread = {});
    ~desktop_rtsp() override;

    // The receiver is in safe mode: the video sender scrambles its frames. Written before
    // startRTSP().
    std::atomic<bool> safeMode{false};

    // Marks the session as a reconnect: DESCRIBE says so.
    void setReconnect(bool reconnect);
    // Starts the session's worker thread and returns at once; ended() follows in any case.
    void startRTSP();
    // Silences the senders, asks the worker to end the session and returns at once; ended()
    // follows (at once when the session had ended by itself). Nothing when the session was
    // never started.
    void stopRTSP();

    // The sessions of this process whose worker thread was started and has not been joined
    // (by the destructor). At the program's end, more than none means a worker may still
    // run, and so may still use what the end would free.
    static int unjoinedWorkers();

    void pauseMirror();
    // Nothing once the session is stopped: a stop is for good.
    void resumeMirror();
    bool isMirrorPaused();

signals:
    void onStreamError(int code);
    void notifyFPS(QString* log);
    void onStreamSuccess();
    void onButtonret(int code);
    void screengrabFailedSignal();
    // The worker thread has finished: every status of the session came before this, and
    // deleting the object now joins nothing that still runs. Emitted on the owner's thread.
    void ended();

public slots:
    // The session, on the worker thread; run once by the worker thread's event loop.
    void doWork();

private:
    using RequestKind = CastReplyRouter::Kind;

    int sendRequestDescribe();
    int sendRequestSetupVideo();
    int sendRequestSetupAudio();
    int sendRequestOptions();
    int sendRequestTeardown();
    // Logs a request whose wait ran out (a stop or refusal aside).
    void noteUnanswered(bool unanswered, const char* request) const;
    // Numbers the next request (its CSeq) and notes its reply as owed.
    int owe(RequestKind kind);
    // Waits until the reply to `sequence` has been taken (its body, cut to 4096 bytes, is
    // then in awaitedBody), the time is up, the connection is gone or the session is over;
    // true when that reply came. A sequence of none (-1) waits the whole time. Then the
    // request's wait is over: a reply that comes later is its late answer.
    bool awaitReply(int sequence, int timeoutMs);
    // The connection's thread: the receiver has sent something.
    void receiverSent();
    // Reads what the receiver has sent so far, taking each whole reply for its request;
    // replyLock held.
    void readReceiverLocked();
    void takeReplies();
    // Whether anything came from the receiver since the last call.
    bool takeHeard();
    void takeReply(const HttpRequest& reply);
    void takeLateReply(RequestKind kind, const QByteArray& body);
    // A reply that refuses the cast, but DESCRIBE's answer in its wait.
    void takeRefusal(const CastReplyRouter::Route& route, const QString& answer);
    void dropReply(const CastReplyRouter::Route& route);
    // The sound of an audio SETUP answered after its wait, started from the session loop.
    void startLateSound();
    // Makes and starts the audio stream to that port, paused when the cast is; false when a
    // stop or a refusal came first.
    bool startSound(int dataPort);
    // Stopped by the user, or refused late: nothing more is to be sent.
    bool sessionOver() const;
    // Reads what the receiver has sent so far and then tells whether the session is over:
    // the look before each step that opens a connection.
    bool sessionOverNow();
    void reportRefusal(int code);
    // Every status goes out here: none after the final one (any but 0).
    void reportStatus(int code);
    // A refusal's: none once the user has stopped the session either.
    void reportStatusUnlessStopped(int code);
    int writeRequest(const QByteArray& head, const QByteArray& body);
    bool connectControlSocket();
    // GUI thread (stopRTSP, the destructor), or the connection's on a late refusal: every
    // sender there is goes silent, and any made later is deleted unstarted.
    void silenceSenders();
    void requestStop();
    bool stopRequested() const;
    // Wakes the worker's waits: a stop has come.
    void wakeWorker();
    void runSession();
    void checkCapture();
    void startMirror();
    void stopMirror();
    void endWorker();
    void closeSessionSocket();
    void joinWorker();
    void reportFailedStart();

    std::unique_ptr<CastControlConnection> connection;
    CastVideoSender* videoSender = nullptr;
    CastAudioSender* audioSender = nullptr;
    CastControlReceiver* controlReceiver = nullptr;
    // Guards the three sender references (replaced by the worker, read by the GUI thread)
    // and silenced.
    std::mutex sendersLock;
    // Set by a stop: the senders were told to send nothing more, and no sender is handed
    // over after it.
    bool silenced = false;
    QThread* workerThread = nullptr;
    // This session's worker is among the unjoined ones.
    bool workerCounted = false;
    // The thread that started the session; the object returns to it at the session's end.
    QThread* ownerThread = nullptr;
    QString ip;
    // False when the address given is not an IPv4 address: nothing is sent then.
    bool ipValid = false;
    // Serialises startRTSP(), stopRTSP() and the destructor.
    std::mutex startStopLock;
    quint16 controlPort;

    // Everything the receiver's replies change, read on the connection's thread and the
    // worker's; replyCame wakes the worker's waits when a reply is taken, the receiver goes,
    // or a stop comes.
    std::mutex replyLock;
    std::condition_variable replyCame;
    CastReplyRouter router;
    // What has arrived and is not read yet; the reply being read: it may come over several
    // reads.
    QByteArray unread;
    std::unique_ptr<HttpRequest> incoming;
    // The wait in progress: the request it is for (-1: none), whether its reply came, its body.
    int awaitedSequence = -1;
    bool awaitedAnswered = false;
    QByteArray awaitedBody;
    // Something came from the receiver since takeHeard() last looked.
    bool heard = false;
    // The receiver has closed the connection, or it failed.
    bool receiverGone = false;
    // The data port of an audio SETUP answered after its wait, for the session loop to start
    // the sound with; 0: none.
    int lateSoundPort = 0;
    int audioDataPort = 0;
    int audioControlPort = 0;
    // The port the sound goes to; 0: no sound. The worker's.
    int soundPort = 0;
    // A receiver can send replies to nothing at any rate, and number every reply its own way.
    LogBudget strayReplyTrace{"cast session, replies to no request"};
    // The status of a refusal that came other than as DESCRIBE's answer in its wait; 0: none.
    // Written under replyLock, read anywhere.
    std::atomic<int> lateRefusal{0};

    // One final status at the most, and no 0 after it, whichever thread reports.
    std::mutex statusLock;
    bool finalStatusReported = false;

    // Set by startRTSP() once the worker thread runs, and cleared by the worker as its last
    // touch of this object.
    std::atomic<int> running{0};
    std::atomic<int> stopRequest{0};
    std::atomic<bool> reconnect{false};
    int heartBeatTimeout = 0;
    bool statusOkReported = false;
    bool captureChecked = false;
    bool wayland;
    int vk_fd;
    int vk_path;
    CastSenderFactory* senders;
    WorkerThreadMaker makeWorkerThread;
};

#endif // DESKTOP_RTSP_H
