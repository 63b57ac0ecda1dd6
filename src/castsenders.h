#ifndef CASTSENDERS_H
#define CASTSENDERS_H

#include <QString>

// The three senders of one cast as the cast session (desktop_rtsp) drives them: the video
// sender (desktop_namager), the audio stream (desktop_audiotcp) and the reverse-control
// receiver (pointercontrl). The session makes them through a CastSenderFactory; the
// program uses the real classes (realCastSenderFactory), tests can pass stand-ins.
//
// Threads: the factory and every operation run on the session's worker thread, except
// the pause operations, isPaused() and silence(), which come from the GUI thread while the
// session holds its lock on the senders.
//
// silence() is a stop's first step, taken from the GUI thread whatever the session's worker
// is busy with: from then on the sender sends nothing, for good, and returns at once. The
// worker still stops and deletes the sender in its own time.

class CastVideoSender
{
public:
    enum CaptureState { CaptureUnknown = -1, CaptureFailed = 0, CaptureReady = 1 };

    virtual ~CastVideoSender() = default;
    // Starts the sender's own thread, which connects the stream and then grabs, encodes
    // and sends; returns once that thread runs, or at once with statusErrorCode 304 when
    // the thread cannot be started.
    virtual void startMirror() = 0;
    // Ends the sender's thread; returns once it has ended.
    virtual void stopMirror() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool isPaused() const = 0;
    // Ends the stream's connection and writes nothing more, also when it comes before
    // startMirror() or while that waits for the sender's thread (which then never connects).
    virtual void silence() = 0;
    // 0 while the stream is well, else the MirrorStatusCode that ends the cast (which may
    // also come from a stream that failed as it was silenced).
    virtual int statusErrorCode() const = 0;
    // Set once the stream is connected and a frame has gone out.
    virtual bool isConnectSuccess() const = 0;
    // The outcome of the first capture set-up; unknown until it has been tried.
    virtual CaptureState captureState() const = 0;
};

class CastAudioSender
{
public:
    virtual ~CastAudioSender() = default;
    // Starts recording and sending; returns after about one second (at once once silenced).
    virtual void startRecorder() = 0;
    virtual void stopRecorder() = 0;
    virtual void pauseRecorder() = 0;
    virtual void resumeRecorder() = 0;
    // Sends no more sound, and a start still to come or under way sends none.
    virtual void silence() = 0;
};

class CastControlReceiver
{
public:
    virtual ~CastControlReceiver() = default;
    virtual void setPaused(bool paused) = 0;
    // Injects nothing more: what the receiver still sends is dropped, pressed buttons and
    // keys are released.
    virtual void silence() = 0;
    // Detaches the pointer position sender before the receiver is destroyed.
    virtual void clearMouseSender() = 0;
};

class CastSenderFactory
{
public:
    virtual ~CastSenderFactory() = default;
    // The video sender for the receiver at ip, with the safe-mode flag already set; not
    // started.
    virtual CastVideoSender* createVideoSender(const QString& ip, int vk_fd, int vk_path,
                                               bool wayland, bool safeMode) = 0;
    // The audio stream to the receiver's data port; not started.
    virtual CastAudioSender* createAudioSender(const QString& ip, int dataPort) = 0;
    // The reverse-control receiver; it connects to the receiver at once.
    virtual CastControlReceiver* createControlReceiver(const QString& ip) = 0;
};

// The senders of the program: desktop_namager, desktop_audiotcp and pointercontrl.
CastSenderFactory* realCastSenderFactory();

class desktop_namager;
class desktop_audiotcp;
class pointercontrl;

// The real senders behind the session's interfaces, for factories that make them in
// another way (with another desktop or port); each takes what it is given.
CastVideoSender* castVideoSender(desktop_namager* sender);
CastAudioSender* castAudioSender(desktop_audiotcp* sender);
CastControlReceiver* castControlReceiver(pointercontrl* receiver);

#endif // CASTSENDERS_H
