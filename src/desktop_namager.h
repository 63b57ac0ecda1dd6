#ifndef DESKTOP_NAMAGER_H
#define DESKTOP_NAMAGER_H

#include <QAbstractSocket>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class DesktopCaptureSource;
class DesktopScreenCaptureBase;
class QTcpSocket;
class QThread;
class QTimer;
struct desktop_video_encoder_t;

// The video half of a cast: on a thread of its own it connects to the receiver's TCP port
// 51030, then grabs the screen through a capture back-end, encodes each frame to H.264
// and writes it behind a 128-byte MirrorFrameHeader, 20 frames per second. Failures show
// in statusErrorCode (303: a send failed, 304: the stream did not connect).
//
// Threads: the cast session controller's thread constructs the sender, writes safeMode,
// calls startMirror and stopMirror, polls the atomic status fields and deletes it after
// stopMirror. The sender's own thread runs doWork (and OnSocketError) and alone touches
// the socket, the encoder and the back-end while streaming. pause, resume, isPaused and
// silence may be called from any thread (the GUI thread, through the controller). The
// object moves to its own thread only once that thread runs; a thread the system could not
// make leaves it where it was made, with 304 in statusErrorCode.
class desktop_namager : public QObject
{
    Q_OBJECT
public:
    // Makes the (not yet started) thread the sender streams on; the sender owns it.
    using WorkerThreadMaker = std::function<QThread*()>;

    // vk_fd and vk_path are kept and not used. isWayland picks the Wayland back-end.
    desktop_namager(QString ip, int vk_fd, int vk_path, bool isWayland);
    // The same with the desktop to cast given explicitly (tests pass their own), and the
    // thread to stream on (empty: a plain QThread).
    desktop_namager(QString ip, int vk_fd, int vk_path, bool isWayland,
                    std::unique_ptr<DesktopCaptureSource> source, WorkerThreadMaker makeWorkerThread = {});
    ~desktop_namager() override;

    // Starts the worker thread and returns once it runs, before the stream connects. A
    // thread that cannot be started ends the stream before it began: startMirror returns at
    // once with STATUS_ERROR_STREAM_CONNECT in statusErrorCode.
    void startMirror();
    // Stops the worker and returns after it has left doWork and its thread has ended;
    // then deletes the back-end.
    void stopMirror();
    void pause();
    void resume();
    bool isPaused() const;
    // A stop that must not wait for anything: the stream's connection is shut down at once
    // (what the system still holds of it is discarded when it closes), nothing more is
    // written, and a sender not yet connected never connects. Returns at once, from any
    // thread; stopMirror still ends the sender's thread.
    void silence();

    // 0 while all is well; then STATUS_ERROR_STREAM_H264 (303) or
    // STATUS_ERROR_STREAM_CONNECT (304).
    std::atomic<int> statusErrorCode {0};
    // Set after a successful back-end and encoder set-up, cleared after a failed one.
    std::atomic<bool> captureReady {false};
    // Set once the first back-end set-up has finished, whatever its outcome, so that the
    // controller knows when captureReady means something.
    std::atomic<bool> captureSetupDone {false};
    // Written by the controller before startMirror: scramble every video frame (type 259).
    std::atomic<bool> safeMode {false};
    // Set after the first frame send that did not fail.
    std::atomic<bool> isConnectSuccess {false};

    // First offset of 00 00 00 01 in buffer[0 .. length - 4), or -1.
    static int findStartCode(const unsigned char* buffer, int length);
    // The bit rate for a screen size: 4194304 above 1296000 pixels, else width x 4 x
    // height; 0 for an unknown size.
    static int bitRateFor(int width, int height);
    // The process-wide list of per-second send times (ms), at most 5 entries.
    static QList<int> networkDelayListSnapshot();
    // Its integer mean (0 when empty), also logged.
    static int averageNetworkDelay();

signals:
    void screengrabFailedSignal();

public slots:
    void doWork();
    void OnSocketError(QAbstractSocket::SocketError socketError);
    void releaseScreenCapTimeroutSlot();

private:
    void refreshScreenSize();
    int chooseCaptureBackend();
    int createEncoder();
    void streamLoop();
    int sendFrame(unsigned char* payload, int length, uint16_t type, int wait);
    void updateStatistics(int size, uint32_t grabMs, uint32_t encodeMs, uint32_t sendMs);
    void sleepUnlessStopped(int ms);
    bool connectStream();
    bool waitForConnection();
    // Publishes a duplicate of the connected stream's descriptor for silence() on another
    // thread; -1 closes it again.
    void publishStreamDescriptor(int fd);
    void stopWorker();
    void appendDumpFile(const unsigned char* data, int length);
    static void appendNetworkDelay(int sendMilliseconds);

    QString statisticsLine;
    std::atomic<int> m_paused {0};
    QMutex m_startStopMutex;
    QWaitCondition m_unusedCondition;
    DesktopScreenCaptureBase* m_backend = nullptr;
    QList<DesktopScreenCaptureBase*> m_pendingRelease;
    desktop_video_encoder_t* m_encoder = nullptr;
    // The size the current encoder was made for (also when making it failed or the size
    // was unknown), so that a failure is not retried on every frame.
    int m_encoderWidth = 0;
    int m_encoderHeight = 0;
    QString m_ip;
    WorkerThreadMaker m_makeWorkerThread;
    QThread* m_workerThread = nullptr;
    QTcpSocket* m_socket = nullptr;
    int m_port = 51030;
    int m_sendCodecConfig = 1;
    std::atomic<bool> m_running {false};
    std::atomic<bool> m_stopRequested {false};
    std::atomic<bool> m_silenced {false};
    // Guards m_streamFd, a duplicate of the stream's descriptor that only this lock's holders
    // open and close, so that silence() shuts down the stream's socket and nothing else.
    std::mutex m_streamFdLock;
    int m_streamFd = -1;
    int m_framesInWindow = 0;
    int m_bytesInWindow = 0;
    uint32_t m_windowStart = 0;
    int m_fps = 0;
    int m_sendMilliseconds = 0;
    uint32_t m_delayMark = 0;
    uint32_t m_grabStart = 0;
    int m_width = 0;
    int m_height = 0;
    float m_bitRate = 0;
    int m_keyframeInterval = 0;
    int m_rcUnused = 17;
    float m_qblur = 0.5f;
    float m_qcompress = 0.5f;
    float m_maxRateFactor = 0.7f;
    float m_bufferFactor = 0.5f;
    bool m_reinitRequested = false;
    bool m_isWayland = false;
    bool m_isUbuntu = false;
    int m_vkFd = 0;
    int m_vkPath = 0;
    QTimer* m_releaseTimer = nullptr;
    std::unique_ptr<DesktopCaptureSource> m_source;
};

#endif // DESKTOP_NAMAGER_H
