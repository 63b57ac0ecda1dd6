#ifndef MIRRORAUDIO_AUDIOOUTPUT_H
#define MIRRORAUDIO_AUDIOOUTPUT_H

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>

#include "logbudget.h"

class QAudioOutput;
class QTimer;

namespace MirrorAudio {

// Plays the PCM of one mirrored audio session on the default output device: a sequential
// device from which a QAudioOutput pulls. Pushed PCM waits in a byte buffer; the volume
// is applied as a gain while the device reads. The cast-back sound goes with a picture
// shown within milliseconds, so it is kept close to live: the device reads unbuffered,
// the Qt audio output holds kDeviceBufferMs in the sound server, and at most
// kLatencyTargetMs of sound waits here. Whatever comes beyond that (the sound that piles up while the device
// starts, a device that stalls or stops pulling) drops the oldest sound at once, so a
// backlog never becomes lasting latency and memory stays bounded.
//
// The picture that goes with the sound is shown by castview, which holds it back by what
// this output holds: the output tells the listener that the program installs
// (setHeldSoundListener) how much sound waits here and in the Qt audio output, unplayed.
// It does so at each push (what waits before the pushed sound) while the output plays,
// when the Qt output runs dry (what is left), and 0 once the output no longer plays: at
// stop, when the Qt output stops by itself, and when the device has taken no sound for
// kSilenceMs (the sender fell silent but keeps its session, or the sound server stopped
// taking sound). Sound that nobody plays must not hold pictures back; the next push after
// the device takes sound again publishes anew.
//
// Threads: every operation runs on the session's Qt thread, where the object is made (its
// QAudioOutput, its silence timer and the device's pulls live there); no lock. The
// listener is called there too.
class AudioOutput : public QIODevice
{
    Q_OBJECT

public:
    explicit AudioOutput(QObject* parent = nullptr);
    ~AudioOutput() override;

    bool init(int bits, int channels, int samplerate);
    void setBufferSize(int size);
    bool setDevice(const QAudioDeviceInfo& device);
    void reinit();
    void start();
    void stop();
    void flush();
    // In dB (-144..0); takes effect on the device's next read.
    void setVolume(float volume_db);
    void output(const QByteArray& pcm);

    bool isSequential() const override;
    qint64 bytesAvailable() const override;

    // Most sound that waits here for the device (enough to ride out a stall of the device
    // or of the sender of some tens of ms), and the Qt audio output's own buffer.
    static const int kLatencyTargetMs = 60;
    static const int kDeviceBufferMs = 40;
    // How long the device may take no sound before the output counts as silent. While a
    // session plays, sound comes as one unit every 10.9 ms and the device takes it in 10 ms
    // pulls, so a live session feeds it many times within this (a sender's jitter of some
    // tens of ms included); it is twice the most the output holds (kLatencyTargetMs +
    // kDeviceBufferMs), so by then all that was pushed has played; and it is the longest a
    // stale figure can hold pictures after the device last took sound.
    static const int kSilenceMs = 200;

    // Bytes waiting for the device.
    int buffered() const;
    // Sound waiting here and in the Qt audio output, not yet played by it.
    qint64 heldMicroseconds() const;

    // Called with heldMicroseconds() at each push, before its sound is queued, while the
    // output plays, and when the Qt output runs dry; with 0 when the output stops or falls
    // silent (see the class comment). Set once before any output exists (null: nobody
    // listens).
    using HeldSoundListener = void (*)(long long microseconds);
    static void setHeldSoundListener(HeldSoundListener listener);
    // Sound dropped to stay within the latency target: bytes, and how many cuts.
    qint64 droppedBytes() const { return dropped; }
    int drops() const { return dropCount; }
    // The Qt audio output's state (StoppedState when there is none).
    QAudio::State outputState() const;
    // Whether the device has taken sound within kSilenceMs (pushes publish only then).
    bool playing() const;

    // Scales s16le samples in place by the gain of volume_db.
    static void applyGain(char* data, qint64 length, float volume_db);

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private slots:
    void notified();
    void stateChanged(QAudio::State state);
    void fellSilent();

private:
    int latencyTargetBytes() const;
    void dropOldest(int bytes);
    void logDrops();
    void publishHeld(long long microseconds) const;

    bool initialized = false;
    QByteArray buffer;
    QAudioFormat format;
    QAudioDeviceInfo device;
    QAudioOutput* audioOutput = nullptr;
    // Runs while the device takes sound: restarted by every read that takes some, it ends
    // in fellSilent.
    QTimer* silence;
    float volume = 0.0f;
    int bufferSize = 0x8000;
    qint64 dropped = 0;
    int dropCount = 0;
    // Drops are logged at most once per interval, as a sum: at start and against a stalled
    // device they come with every push.
    QElapsedTimer dropLogClock;
    qint64 droppedUnlogged = 0;
    int dropsUnlogged = 0;
    // The sender's pacing decides how often the output runs dry.
    LogBudget underrunTrace{"mirror audio, underruns"};
};

// For each of frames sample pairs, (left + right) >> 1 into mono.
void StereoToMono(const short* stereo, int frames, short* mono);

} // namespace MirrorAudio

#endif // MIRRORAUDIO_AUDIOOUTPUT_H
