/*
 * Lets a test drive an AudioOutput that lives on another thread. Calls on the output and its feed
 * timer are wrapped in lambdas that run on the session thread while the caller blocks; only the
 * take times and the longest gap cross threads directly, under a lock and as an atomic. The timer
 * pushes units in, and the output's reads note when sound leaves. Sinks come from pactl, and one
 * must be loaded before a session looks it up by name.
 */
#include "soundsession.h"

#include "audiooutput.h"

#include <QAudioDeviceInfo>
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

using MirrorAudio::AudioOutput;

namespace {

// Qt learns of a sink the sound server has just made a moment later.
QAudioDeviceInfo outputDeviceNamed(const QString& name)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput))
            if (device.deviceName() == name)
                return device;
        QThread::msleep(20);
    }
    return QAudioDeviceInfo();
}

// Runs pactl against the suite's sound server: whether it succeeded, and its standard output.
bool pactl(const QStringList& arguments, QString* out = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    // A pactl that cannot be started fails the wait too, so it counts as failure, and out is left
    // untouched.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return true;
}

} // namespace

// The program's output, telling the session each time the device takes sound from it.
class SoundSession::TakeWatch : public AudioOutput
{
public:
    explicit TakeWatch(SoundSession* session) : session(session) {}

protected:
    qint64 readData(char* data, qint64 maxlen) override
    {
        const qint64 taken = AudioOutput::readData(data, maxlen);
        // A read that got nothing is no take; counting it would hide a pause.
        if (taken > 0)
            session->noteTake();
        return taken;
    }

private:
    SoundSession* session;
};

SoundSession::SoundSession(const QString& sink)
{
    const QAudioDeviceInfo device = outputDeviceNamed(sink);
    thread.start();
    context = new QObject;
    context->moveToThread(&thread);
    onSessionThread([&] {
        output = new TakeWatch(this);
        // As a child of the output the timer is deleted with it, on the thread it runs on.
        feeder = new QTimer(output);
        QObject::connect(feeder, &QTimer::timeout, output, [this] { feed(); });
        ok = output->init(16, 2, 44100) && output->setDevice(device);
        output->start();
    });
}

SoundSession::~SoundSession()
{
    // This needs the session thread's event loop, so it comes before quit(); the context goes only
    // after wait(), when nothing can run on it any more.
    onSessionThread([&] {
        output->stop();
        delete output;
    });
    thread.quit();
    thread.wait();
    delete context;
}

// Runs work on the session thread and returns once it has run there. The atomic hand-over
// orders what each side wrote before it for a race detector, which cannot see through the
// locks of Qt's queue.
void SoundSession::onSessionThread(const std::function<void()>& work)
{
    handoff.fetch_add(1, std::memory_order_release);
    // Blocking keeps the caller's captured locals alive until work has run. Called from the
    // session thread itself, it would deadlock.
    QMetaObject::invokeMethod(
        context,
        [this, &work] {
            handoff.load(std::memory_order_acquire);
            work();
            handoff.fetch_add(1, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    handoff.load(std::memory_order_acquire);
}

void SoundSession::send(int everyMs, int units)
{
    longestGap = 0;
    onSessionThread([&] {
        unitsPerFeed = units;
        // Restarted here so that the first gap counts from this call, not from the last feed of an
        // earlier send().
        sinceFeed.start();
        feeder->start(everyMs);
    });
}

void SoundSession::stopSending()
{
    onSessionThread([&] { feeder->stop(); });
}

void SoundSession::feed()
{
    longestGap = qMax(longestGap.load(), sinceFeed.restart());
    // With the default feed this is 2 * 1920 = 3840 bytes every 10 ms, while 44100 Hz stereo s16
    // plays 1764.
    for (int i = 0; i < unitsPerFeed; ++i)
        output->output(QByteArray(kUnitBytes, char(i)));
}

void SoundSession::watchTakes(const QElapsedTimer* clock)
{
    std::lock_guard<std::mutex> guard(takesLock);
    // Only the pointer is kept, so the clock must outlive its use here. Old times are dropped
    // because they may belong to another clock.
    takeClock = clock;
    takes.clear();
}

void SoundSession::noteTake()
{
    std::lock_guard<std::mutex> guard(takesLock);
    if (takeClock)
        takes << takeClock->elapsed();
}

qint64 SoundSession::lastTakeBefore(qint64 ms) const
{
    std::lock_guard<std::mutex> guard(takesLock);
    // Times are appended in order, so the first match from the end is the latest: with takes at
    // 10, 20 and 30, asking for 25 gives 20.
    for (int i = takes.size() - 1; i >= 0; --i) {
        if (takes.at(i) <= ms)
            return takes.at(i);
    }
    return -1;
}

bool SoundSession::playing()
{
    bool result = false;
    onSessionThread([&] { result = output->playing(); });
    return result;
}

QAudio::State SoundSession::state()
{
    QAudio::State result = QAudio::StoppedState;
    onSessionThread([&] { result = output->outputState(); });
    return result;
}

bool SoundSession::waitUntilPlayingSteadily(int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer steady;
    while (waited.elapsed() < timeoutMs) {
        // Any poll that finds the output not playing discards the steady time, and the count
        // begins again at the next one that finds it playing.
        if (!playing())
            steady.invalidate();
        else if (!steady.isValid())
            steady.start();
        else if (steady.elapsed() >= 3 * AudioOutput::kSilenceMs)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return false;
}

PrivateSink::PrivateSink()
{
    static std::atomic<int> made{0};
    // The process id keeps parallel test processes apart, the counter several sinks within one.
    const QString name = QStringLiteral("tvc_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(made++);
    // On success pactl prints the new module's index, which the destructor needs to unload it.
    if (pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), "sink_name=" + name}, &module))
        sinkName = name;
    else
        module.clear();
}

PrivateSink::~PrivateSink()
{
    if (loaded())
        pactl({QStringLiteral("unload-module"), module});
}

bool PrivateSink::suspend(bool suspended)
{
    return pactl({QStringLiteral("suspend-sink"), sinkName, suspended ? QStringLiteral("1") : QStringLiteral("0")});
}
