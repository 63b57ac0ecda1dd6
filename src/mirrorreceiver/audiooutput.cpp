#include "audiooutput.h"

#include "QsLog.h"

#include <QAudioOutput>
#include <QDebug>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// Whether this build runs LeakSanitizer (with AddressSanitizer): GCC says so in a macro,
// clang only through its feature test.
#if defined(__SANITIZE_ADDRESS__)
#define TVC_LEAK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVC_LEAK_SANITIZER 1
#endif
#endif

#if defined(TVC_LEAK_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace MirrorAudio {

namespace {

// At most one line about dropped sound per this interval.
const int kDropLogIntervalMs = 5000;

std::atomic<AudioOutput::HeldSoundListener> heldSoundListener{nullptr};

// Qt's PulseAudio engine, made by the first look at the output devices, lives until exit,
// and its exit handler disconnects from the sound server without holding its main loop's
// lock while the loop's thread still runs. The two threads then race on the connection's
// state: about one exit in a hundred ends in a libpulse assertion or a crash, whatever the
// process did before. Everything of the process's own is gone by the time exit handlers run
// (main has returned or exit was called), so this handler, registered after the engine
// exists and therefore run before its handler, ends the process right there with the same
// status, its output flushed. _Exit also skips LeakSanitizer's own check at exit, which
// therefore runs here (it ends the process itself when it finds a leak, after the output).
void endBeforeTheSoundEngineTearsDown(int status, void*)
{
    std::fflush(nullptr);
#if defined(TVC_LEAK_SANITIZER)
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

void registerEndBeforeTheSoundEngine()
{
    static std::once_flag once;
    std::call_once(once, [] { on_exit(&endBeforeTheSoundEngineTearsDown, nullptr); });
}

} // namespace

AudioOutput::AudioOutput(QObject* parent) : QIODevice(parent), silence(new QTimer(this))
{
    silence->setSingleShot(true);
    silence->setInterval(kSilenceMs);
    connect(silence, &QTimer::timeout, this, &AudioOutput::fellSilent);
}

AudioOutput::~AudioOutput()
{
    stop();
}

bool AudioOutput::init(int bits, int channels, int samplerate)
{
    if (initialized)
        return false;
    if (bits != 16)
        return false;
    format.setSampleSize(16);
    format.setChannelCount(channels);
    format.setSampleRate(samplerate);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    initialized = setDevice(QAudioDeviceInfo::defaultOutputDevice());
    return initialized;
}

void AudioOutput::setBufferSize(int size)
{
    bufferSize = size;
}

bool AudioOutput::setDevice(const QAudioDeviceInfo& info)
{
    // Whoever found the device looked at Qt's output devices, which made the sound engine,
    // whether or not the device takes the format.
    registerEndBeforeTheSoundEngine();
    if (info.isNull() || !info.isFormatSupported(format)) {
        // Once per sound session, as often as the sender sets sessions up.
        static LogBudget formatTrace("mirror audio, formats not supported");
        if (formatTrace.take())
            qDebug() << "Format not supported!";
        return false;
    }
    device = info;
    reinit();
    return true;
}

void AudioOutput::reinit()
{
    const bool wasRunning = audioOutput && audioOutput->state() != QAudio::StoppedState;
    stop();
    delete audioOutput;
    audioOutput = new QAudioOutput(device, format, this);
    registerEndBeforeTheSoundEngine(); // an output exists, so the engine does
    // Qt's default holds about 250 ms in the sound server; 40 ms keep the stream fed
    // without standing between the picture and its sound. The low-latency category makes
    // Qt pull 10 ms at a time; with its usual 20 ms pulls and a buffer this small, a stream
    // could stall for good before it starts: PulseAudio waits until the buffer is three
    // quarters full, while Qt writes only when a whole period is free.
    audioOutput->setCategory(QStringLiteral("game"));
    audioOutput->setBufferSize(format.bytesForDuration(qint64(kDeviceBufferMs) * 1000));
    connect(audioOutput, SIGNAL(notify()), this, SLOT(notified()));
    connect(audioOutput, SIGNAL(stateChanged(QAudio::State)), this, SLOT(stateChanged(QAudio::State)));
    if (wasRunning)
        start();
}

void AudioOutput::start()
{
    if (!audioOutput || audioOutput->state() != QAudio::StoppedState)
        return;
    // Unbuffered: a buffered device would take 16 KiB out of the buffer on each of the
    // audio output's period-sized reads, sound that then waits unseen by the bound.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    buffer.clear();
    audioOutput->start(this);
}

void AudioOutput::stop()
{
    if (!audioOutput || audioOutput->state() == QAudio::StoppedState)
        return;
    // First, so that the Qt output's own report of this stop finds the output not playing.
    silence->stop();
    audioOutput->stop();
    buffer.clear();
    close();
    logDrops();
    publishHeld(0);
}

void AudioOutput::flush()
{
    if (!audioOutput)
        return;
    stop();
    audioOutput->reset();
    start();
}

void AudioOutput::setVolume(float volume_db)
{
    volume = volume_db;
}

void AudioOutput::output(const QByteArray& pcm)
{
    if (!audioOutput || audioOutput->state() == QAudio::StoppedState)
        return;
    // What waits before this sound: a picture that arrives with it shows after that much.
    // Not while the device takes nothing: that sound may never play.
    if (playing())
        publishHeld(heldMicroseconds());
    buffer.append(pcm);
    const int target = latencyTargetBytes();
    if (buffer.size() > target)
        dropOldest(buffer.size() - target);
    if (audioOutput->state() == QAudio::SuspendedState && buffer.size() >= bufferSize) {
        QLOG_DEBUG() << "######audio resume.";
    }
}

qint64 AudioOutput::heldMicroseconds() const
{
    qint64 bytes = buffer.size();
    if (audioOutput && audioOutput->state() != QAudio::StoppedState)
        bytes += qMax(0, audioOutput->bufferSize() - audioOutput->bytesFree());
    return format.durationForBytes(qint32(qMin<qint64>(bytes, INT_MAX)));
}

void AudioOutput::setHeldSoundListener(HeldSoundListener listener)
{
    heldSoundListener = listener;
}

void AudioOutput::publishHeld(long long microseconds) const
{
    if (HeldSoundListener listener = heldSoundListener.load())
        listener(microseconds);
}

int AudioOutput::latencyTargetBytes() const
{
    return format.bytesForDuration(qint64(kLatencyTargetMs) * 1000);
}

// Drops whole frames only, so that the channels stay in place.
void AudioOutput::dropOldest(int bytes)
{
    const int frame = qMax(1, format.bytesPerFrame());
    bytes = qMin(buffer.size(), bytes + (frame - bytes % frame) % frame);
    buffer.remove(0, bytes);
    dropped += bytes;
    ++dropCount;
    droppedUnlogged += bytes;
    ++dropsUnlogged;
    if (!dropLogClock.isValid() || dropLogClock.elapsed() >= kDropLogIntervalMs)
        logDrops();
}

void AudioOutput::logDrops()
{
    if (dropsUnlogged == 0)
        return;
    QLOG_DEBUG() << "######audio too long flush." << droppedUnlogged << "bytes dropped in" << dropsUnlogged
                 << "cuts to keep the sound within" << kLatencyTargetMs << "ms";
    droppedUnlogged = 0;
    dropsUnlogged = 0;
    dropLogClock.start();
}

void AudioOutput::applyGain(char* data, qint64 length, float volume_db)
{
    if (volume_db == 0.0f)
        return;
    const float gain = float(std::pow(10.0, double(volume_db) * 0.05));
    for (qint64 i = 0; i + 1 < length; i += 2) {
        const qint16 sample = qFromLittleEndian<qint16>(data + i);
        qToLittleEndian<qint16>(qint16(float(sample) * gain), data + i);
    }
}

qint64 AudioOutput::readData(char* data, qint64 maxlen)
{
    qint64 n = qMin<qint64>(buffer.size(), maxlen);
    n -= n % 2;
    if (n <= 0)
        return 0;
    memcpy(data, buffer.constData(), size_t(n));
    applyGain(data, n, volume);
    buffer.remove(0, int(n));
    silence->start();
    return n;
}

qint64 AudioOutput::writeData(const char*, qint64)
{
    return 0;
}

bool AudioOutput::isSequential() const
{
    return true;
}

qint64 AudioOutput::bytesAvailable() const
{
    return buffer.size() + QIODevice::bytesAvailable();
}

int AudioOutput::buffered() const
{
    return buffer.size();
}

QAudio::State AudioOutput::outputState() const
{
    return audioOutput ? audioOutput->state() : QAudio::StoppedState;
}

bool AudioOutput::playing() const
{
    return silence->isActive();
}

void AudioOutput::notified() {}

void AudioOutput::stateChanged(QAudio::State state)
{
    if (state == QAudio::IdleState && audioOutput && audioOutput->error() == QAudio::UnderrunError
        && buffer.size() < bufferSize / 3 && underrunTrace.take()) {
        QLOG_DEBUG() << "######audio too short.";
    }
    if (!playing())
        return;
    if (state == QAudio::IdleState) {
        // The Qt output has played all it was given: only what waits here is left (none
        // when the sender has stopped).
        publishHeld(heldMicroseconds());
    } else if (state == QAudio::StoppedState) {
        // Stopped by itself (stop() ends the playing first): nothing here will play.
        QLOG_WARN() << "######audio output stopped by itself, error" << audioOutput->error();
        fellSilent();
    }
}

void AudioOutput::fellSilent()
{
    silence->stop();
    publishHeld(0);
}

void StereoToMono(const short* stereo, int frames, short* mono)
{
    for (int i = 0; i < frames; ++i)
        mono[i] = short((stereo[2 * i] + stereo[2 * i + 1]) >> 1);
}

} // namespace MirrorAudio
