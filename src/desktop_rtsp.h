#ifndef DESKTOP_RTSP_H
#define DESKTOP_RTSP_H

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class CastAudioSender;
class CastControlReceiver;
class CastSenderFactory;
class CastVideoSender;
class QTcpSocket;
class QThread;

// One cast of this PC's screen and sound to one receiver. The session runs on a worker
// thread of its own: it opens the control connection to the receiver's TCP port 51040,
// asks whether the cast is allowed (DESCRIBE), announces the video and the audio stream
// (SETUP), starts the video sender, the audio stream (when the receiver names a data port)
// and the reverse-control receiver, keeps the connection alive with an OPTIONS heartbeat
// every second and watches the video sender. Every outcome reaches the main window as one
// MirrorStatusCode through onStreamError(): 0 once the first picture has gone out, any
// other value when the cast has ended. TEARDOWN is sent only when the user stopped a
// session that was not opened as a reconnect.
//
// One object serves one session: create, (safeMode, setReconnect), startRTSP, stopRTSP,
// delete. stopRTSP() and the destructor return only after the worker thread has ended,
// also when the session ended by itself before.
//
// Threads: the constructor, safeMode, setReconnect(), startRTSP(), stopRTSP(), the pause
// operations and the destructor run on the GUI thread; doWork() and everything it calls
// (requests, starting and stopping the senders) on the worker thread. The signals are
// emitted on the worker thread, so the main window receives them queued. The object lives
// on the worker thread while the session runs and returns to the thread that started it
// when the session ends.
class desktop_rtsp : public QObject
{
    Q_OBJECT

public:
    static const quint16 defaultControlPort = 51040;

    desktop_rtsp(const char* ip, int vk_fd, int vk_path, bool wayland);
    // For tests and tools: other senders and another control port.
    desktop_rtsp(const char* ip, int vk_fd, int vk_path, bool wayland,
                 CastSenderFactory* senders, quint16 controlPort);
    ~desktop_rtsp() override;

    // The receiver is in safe mode: the video sender scrambles its frames. Written before
    // startRTSP().
    std::atomic<bool> safeMode{false};

    // Marks the session as a reconnect: DESCRIBE says so and no TEARDOWN is sent.
    void setReconnect(bool reconnect);
    // Starts the session's worker; returns once it runs.
    void startRTSP();
    // Ends the session; returns when the worker thread has ended.
    void stopRTSP();

    void pauseMirror();
    void resumeMirror();
    bool isMirrorPaused();

signals:
    void onStreamError(int code);
    void notifyFPS(QString* log);
    void onStreamSuccess();
    void onButtonret(int code);
    void screengrabFailedSignal();

public slots:
    // The session, on the worker thread; run by the worker thread's start.
    void doWork();

private:
    int sendRequestDescribe();
    int sendRequestSetupVideo();
    int sendRequestSetupAudio();
    int sendRequestOptions();
    int sendRequestTeardown();
    // Reads one reply until it is complete or the time is up; gives its body, cut to
    // 4096 bytes.
    QByteArray readReply(int timeoutMs);
    int writeRequest(const QByteArray& head, const QByteArray& body);
    bool connectControlSocket();
    void runSession();
    void checkCapture();
    void startMirror();
    void stopMirror();
    void endWorker();
    void closeSessionSocket();
    void joinWorker();

    QTcpSocket* socket = nullptr;
    CastVideoSender* videoSender = nullptr;
    CastAudioSender* audioSender = nullptr;
    CastControlReceiver* controlReceiver = nullptr;
    // Guards the three sender references: replaced by the worker, read by the GUI thread.
    std::mutex sendersLock;
    QThread* workerThread = nullptr;
    // The thread that started the session; the object returns to it at the session's end.
    QThread* ownerThread = nullptr;
    QString ip;
    // False when the address given is not an IPv4 address: nothing is sent then.
    bool ipValid = false;
    // Serialises startRTSP(), stopRTSP() and the destructor.
    std::mutex startStopLock;
    quint16 controlPort;
    int audioDataPort = 0;
    int audioControlPort = 0;
    int sequence = 0;
    // Set when doWork() begins and cleared as its last touch of this object.
    std::atomic<int> running{0};
    // Set once doWork() has begun, never cleared: startRTSP() waits for it.
    std::atomic<bool> workerStarted{false};
    std::atomic<int> stopRequest{0};
    std::atomic<bool> reconnect{false};
    int heartBeatTimeout = 0;
    bool statusOkReported = false;
    bool captureChecked = false;
    bool wayland;
    int vk_fd;
    int vk_path;
    CastSenderFactory* senders;
};

#endif // DESKTOP_RTSP_H
