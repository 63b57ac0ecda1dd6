#ifndef TESTS_MIRRORRECEIVER_SOUNDSESSION_H
#define TESTS_MIRRORRECEIVER_SOUNDSESSION_H

#include <QAudio>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <QList>

#include <atomic>
#include <functional>
#include <mutex>

class QTimer;

namespace MirrorAudio {
class AudioOutput;
}

// One cast-back sound session as the receiver service runs it: the program's AudioOutput made
// and fed on a Qt thread of its own, as audio_init makes it and audio_process feeds it, on the
// sink named (a PrivateSink). It sends units of 10.9 ms of PCM
// from a timer on that thread; the usual feed (send()) is two units every 10 ms, faster than the output
// plays, so its queue stays at the latency target and it never runs dry while sound comes.
// When the device takes sound is noted (the output's own reads, watched from a subclass):
// a steady feed is taken steadily only while the sound server runs, and a busy machine may
// stall it for a while.
//
// Threads: every method on the thread that made the object (the test's); the output and the
// feed live on the session thread; the destructor stops and deletes the output there (as
// audio_destroy does) and joins the thread.
class SoundSession
{
public:
    static const int kUnitBytes = 1920; // 480 stereo frames of s16, one AAC-ELD unit

    explicit SoundSession(const QString& sink);
    ~SoundSession();

    // Whether the output took the format and the device.
    bool started() const { return ok; }
    // `units` units every `everyMs` ms from now on (replacing any feed before).
    void send(int everyMs = 10, int units = 2);
    void stopSending();
    // The output's own view (AudioOutput::playing, its Qt output's state), read on its thread.
    bool playing();
    QAudio::State state();
    // Runs the caller's events until the device has taken sound without a pause for three
    // times the output's silence time (past the sound server's start); false after timeoutMs.
    bool waitUntilPlayingSteadily(int timeoutMs);
    // The longest time between two feeds since send() (how starved the session thread was).
    qint64 longestFeedGapMs() const { return longestGap.load(); }
    // When the device took sound (a read that gave it some), on the clock given, from now on.
    void watchTakes(const QElapsedTimer* clock);
    // The last such time before ms; -1 when there is none.
    qint64 lastTakeBefore(qint64 ms) const;

private:
    class TakeWatch;
    void onSessionThread(const std::function<void()>& work);
    void feed();
    void noteTake();

    QThread thread;
    QObject* context = nullptr; // lives on the session thread
    MirrorAudio::AudioOutput* output = nullptr;
    QTimer* feeder = nullptr;
    bool ok = false;
    int unitsPerFeed = 0;
    QElapsedTimer sinceFeed;
    std::atomic<qint64> longestGap{0};
    std::atomic<int> handoff{0};
    mutable std::mutex takesLock;
    const QElapsedTimer* takeClock = nullptr;
    QList<qint64> takes;
};

// A null sink of the test's own on the suite's sound server, so that suspending it touches no
// other test that plays sound at the same time (the suite runs tests in parallel under one
// sound server). Unloaded by the destructor; a sound session still on it moves elsewhere.
class PrivateSink
{
public:
    PrivateSink();
    ~PrivateSink();
    bool loaded() const { return !module.isEmpty(); }
    QString name() const { return sinkName; }
    // While suspended the sound server takes no sound from the streams on it.
    bool suspend(bool suspended);

private:
    QString sinkName;
    QString module;
};

#endif // TESTS_MIRRORRECEIVER_SOUNDSESSION_H
