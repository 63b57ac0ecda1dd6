#ifndef STANDINSENDERS_H
#define STANDINSENDERS_H

#include "castsenders.h"
#include "waituntil.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Stand-ins for the three senders of a cast: they record what the session asks of them,
// and the test sets what the video sender reports (status, connected, capture) through
// controls that outlive every sender. One operation can be held up (holdAt): it records
// itself and then does not return until release(), as a sender stuck in the sound server
// or in making its thread.
class StandInSenders : public CastSenderFactory
{
public:
    struct VideoControls {
        std::atomic<int> status{0};
        std::atomic<bool> connected{false};
        std::atomic<int> capture{CastVideoSender::CaptureReady};
        // The status a silenced stream then reports (its connection shut down under a
        // write); 0: none.
        std::atomic<int> statusWhenSilenced{0};
        // The session's finding the stream connected is recorded ("video connected"), so that
        // a test can hold the session there.
        std::atomic<bool> noteConnected{false};
    };

    VideoControls video;

    // What happened, in order: "video create <ip> safe=<0|1>", "video start", "video pause",
    // "video silence", "audio create <ip> <port>", "control setPaused 1", "video delete", ...
    QStringList events() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        log.clear();
        times.clear();
    }
    // When the event first happened (monotonicMs()); -1 when it did not.
    qint64 timeOf(const QString& event) const
    {
        std::lock_guard<std::mutex> guard(lock);
        const int at = log.indexOf(event);
        return at < 0 ? -1 : times[at];
    }
    int alive() const { return living.load(); }

    void add(const QString& event)
    {
        std::unique_lock<std::mutex> guard(lock);
        log << event;
        times << monotonicMs();
        if (event != held)
            return;
        holding = true;
        changed.notify_all();
        changed.wait(guard, [this] { return held.isEmpty(); });
        holding = false;
    }

    // The next operation that records this event waits there until release().
    void holdAt(const QString& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        held = event;
    }
    bool waitUntilHeld(int timeoutMs)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return holding; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        held.clear();
        changed.notify_all();
    }

    CastVideoSender* createVideoSender(const QString& ip, int, int, bool, bool safeMode) override
    {
        add(QStringLiteral("video create %1 safe=%2").arg(ip).arg(int(safeMode)));
        return new Video(this);
    }
    CastAudioSender* createAudioSender(const QString& ip, int dataPort) override
    {
        add(QStringLiteral("audio create %1 %2").arg(ip).arg(dataPort));
        return new Audio(this);
    }
    CastControlReceiver* createControlReceiver(const QString& ip) override
    {
        add(QStringLiteral("control create %1").arg(ip));
        return new Control(this);
    }

private:
    struct Part {
        explicit Part(StandInSenders* owner) : owner(owner) { ++owner->living; }
        ~Part() { --owner->living; }
        StandInSenders* owner;
    };

    struct Video : CastVideoSender, Part {
        explicit Video(StandInSenders* owner) : Part(owner) {}
        ~Video() override { owner->add(QStringLiteral("video delete")); }
        void startMirror() override { owner->add(QStringLiteral("video start")); }
        void stopMirror() override { owner->add(QStringLiteral("video stop")); }
        void pause() override { paused = true; owner->add(QStringLiteral("video pause")); }
        void resume() override { paused = false; owner->add(QStringLiteral("video resume")); }
        bool isPaused() const override { return paused.load(); }
        void silence() override
        {
            owner->add(QStringLiteral("video silence"));
            if (owner->video.statusWhenSilenced.load() != 0)
                owner->video.status = owner->video.statusWhenSilenced.load();
        }
        int statusErrorCode() const override { return owner->video.status.load(); }
        bool isConnectSuccess() const override
        {
            const bool connected = owner->video.connected.load();
            if (connected && owner->video.noteConnected.load())
                owner->add(QStringLiteral("video connected"));
            return connected;
        }
        CaptureState captureState() const override { return CaptureState(owner->video.capture.load()); }
        std::atomic<bool> paused{false};
    };

    struct Audio : CastAudioSender, Part {
        explicit Audio(StandInSenders* owner) : Part(owner) {}
        ~Audio() override { owner->add(QStringLiteral("audio delete")); }
        void startRecorder() override { owner->add(QStringLiteral("audio start")); }
        void stopRecorder() override { owner->add(QStringLiteral("audio stop")); }
        void pauseRecorder() override { owner->add(QStringLiteral("audio pause")); }
        void resumeRecorder() override { owner->add(QStringLiteral("audio resume")); }
        void silence() override { owner->add(QStringLiteral("audio silence")); }
    };

    struct Control : CastControlReceiver, Part {
        explicit Control(StandInSenders* owner) : Part(owner) {}
        ~Control() override { owner->add(QStringLiteral("control delete")); }
        void setPaused(bool paused) override { owner->add(QStringLiteral("control setPaused %1").arg(int(paused))); }
        void silence() override { owner->add(QStringLiteral("control silence")); }
        void clearMouseSender() override { owner->add(QStringLiteral("control clearMouseSender")); }
    };

    mutable std::mutex lock;
    std::condition_variable changed;
    QString held;
    bool holding = false;
    QStringList log;
    QList<qint64> times;
    std::atomic<int> living{0};
};

#endif // STANDINSENDERS_H
