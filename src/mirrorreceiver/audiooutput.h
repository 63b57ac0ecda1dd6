#ifndef MIRRORAUDIO_AUDIOOUTPUT_H
#define MIRRORAUDIO_AUDIOOUTPUT_H

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>

class QAudioOutput;

namespace MirrorAudio {

// Plays the PCM of one mirrored audio session on the default output device: a sequential
// device from which a QAudioOutput pulls. Pushed PCM waits in a byte buffer; the volume
// is applied as a gain while the device reads. The buffer is bounded: when the device
// stops pulling (suspended, blocked), the oldest sound is dropped.
//
// Threads: every operation runs on the session's Qt thread (where the object, its
// QAudioOutput and the device's pulls live); no lock.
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

    // Bytes waiting for the device.
    int buffered() const;
    // The Qt audio output's state (StoppedState when there is none).
    QAudio::State outputState() const;

    // Scales s16le samples in place by the gain of volume_db.
    static void applyGain(char* data, qint64 length, float volume_db);

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private slots:
    void notified();
    void stateChanged(QAudio::State state);

private:
    bool initialized = false;
    QByteArray buffer;
    QAudioFormat format;
    QAudioDeviceInfo device;
    QAudioOutput* audioOutput = nullptr;
    float volume = 0.0f;
    int bufferSize = 0x8000;
};

// For each of frames sample pairs, (left + right) >> 1 into mono.
void StereoToMono(const short* stereo, int frames, short* mono);

} // namespace MirrorAudio

#endif // MIRRORAUDIO_AUDIOOUTPUT_H
