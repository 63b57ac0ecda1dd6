/*
 * Adapts the program's real sender classes to the interfaces the cast session drives. The factory
 * builds a real object and passes it through the same public wrapping functions that other
 * factories can use. Each wrapper owns its object and forwards calls to it, keeping no state of
 * its own, so what a call does and which threads may make it depend on the object behind it.
 */
#include "castsenders.h"

#include "desktop_audiotcp.h"
#include "desktop_namager.h"
#include "pointercontrl.h"

#include <memory>

namespace {

class VideoSender : public CastVideoSender
{
public:
    explicit VideoSender(desktop_namager* sender)
        : sender(sender)
    {
    }
    void startMirror() override { sender->startMirror(); }
    void stopMirror() override { sender->stopMirror(); }
    void pause() override { sender->pause(); }
    void resume() override { sender->resume(); }
    bool isPaused() const override { return sender->isPaused(); }
    void silence() override { sender->silence(); }
    // Read afresh from the sender at each call, so the session sees a change the next time it
    // asks.
    int statusErrorCode() const override { return sender->statusErrorCode.load(); }
    bool isConnectSuccess() const override { return sender->isConnectSuccess.load(); }
    CaptureState captureState() const override
    {
        // captureReady tells something only once the first set-up has finished.
        if (!sender->captureSetupDone.load())
            return CaptureUnknown;
        // Two flags give three states: until set-up is done, a false captureReady is reported as
        // CaptureUnknown and not as CaptureFailed.
        return sender->captureReady.load() ? CaptureReady : CaptureFailed;
    }

private:
    // Deleting the wrapper deletes the sender. No stopMirror() is called here on the way, so
    // stopping first is up to the owner.
    std::unique_ptr<desktop_namager> sender;
};

class AudioSender : public CastAudioSender
{
public:
    explicit AudioSender(desktop_audiotcp* sender)
        : sender(sender)
    {
    }
    void startRecorder() override { sender->startRecorder(); }
    void stopRecorder() override { sender->stopRecorder(); }
    void pauseRecorder() override { sender->pauseRecorder(); }
    void resumeRecorder() override { sender->resumeRecorder(); }
    void silence() override { sender->silence(); }

private:
    std::unique_ptr<desktop_audiotcp> sender;
};

class ControlReceiver : public CastControlReceiver
{
public:
    explicit ControlReceiver(pointercontrl* receiver)
        : receiver(receiver)
    {
    }
    // silence() uses this same call, so a setPaused(false) after it would reach the receiver as a
    // resume.
    void setPaused(bool paused) override { receiver->setPaused(paused); }
    // Paused is what drops the receiver's input and lets go of what it holds; the session
    // never resumes a silenced receiver.
    void silence() override { receiver->setPaused(true); }
    void clearMouseSender() override { receiver->setMouseSender(nullptr); }

private:
    std::unique_ptr<pointercontrl> receiver;
};

class RealSenders : public CastSenderFactory
{
public:
    CastVideoSender* createVideoSender(const QString& ip, int vk_fd, int vk_path, bool wayland,
                                       bool safeMode) override
    {
        auto* sender = new desktop_namager(ip, vk_fd, vk_path, wayland);
        // Set before the sender is handed out, and so before startMirror() can be called on it.
        sender->safeMode = safeMode;
        return castVideoSender(sender);
    }
    CastAudioSender* createAudioSender(const QString& ip, int dataPort) override
    {
        return castAudioSender(new desktop_audiotcp(ip, dataPort));
    }
    CastControlReceiver* createControlReceiver(const QString& ip) override
    {
        return castControlReceiver(new pointercontrl(ip));
    }
};

} // namespace

CastSenderFactory* realCastSenderFactory()
{
    // Made at the first call and kept until the process ends; callers share it and must not delete
    // it.
    static RealSenders factory;
    return &factory;
}

// Takes ownership: the caller deletes only the wrapper, and must not wrap the same sender twice,
// or it would be deleted twice.
CastVideoSender* castVideoSender(desktop_namager* sender)
{
    return new VideoSender(sender);
}

CastAudioSender* castAudioSender(desktop_audiotcp* sender)
{
    return new AudioSender(sender);
}

CastControlReceiver* castControlReceiver(pointercontrl* receiver)
{
    return new ControlReceiver(receiver);
}
