#include "audiooutput.h"

#include "QsLog.h"

#include <QAudioOutput>
#include <QDebug>
#include <QtEndian>

#include <cmath>

namespace MirrorAudio {

AudioOutput::AudioOutput(QObject* parent) : QIODevice(parent) {}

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
    if (info.isNull() || !info.isFormatSupported(format)) {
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
    connect(audioOutput, SIGNAL(notify()), this, SLOT(notified()));
    connect(audioOutput, SIGNAL(stateChanged(QAudio::State)), this, SLOT(stateChanged(QAudio::State)));
    if (wasRunning)
        start();
}

void AudioOutput::start()
{
    if (!audioOutput || audioOutput->state() != QAudio::StoppedState)
        return;
    open(QIODevice::ReadOnly);
    buffer.clear();
    audioOutput->start(this);
}

void AudioOutput::stop()
{
    if (!audioOutput || audioOutput->state() == QAudio::StoppedState)
        return;
    audioOutput->stop();
    buffer.clear();
    close();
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
    buffer.append(pcm);
    if (buffer.size() > 3 * bufferSize) {
        // The device is not keeping up (suspended or blocked): keep only the newest
        // sound, so that memory stays bounded and playback resumes close to live.
        const int keep = bufferSize - bufferSize % 4;
        QLOG_DEBUG() << "######audio too long flush." << buffer.size() - keep << "bytes dropped";
        buffer.remove(0, buffer.size() - keep);
    }
    if (audioOutput->state() == QAudio::SuspendedState && buffer.size() >= bufferSize) {
        QLOG_DEBUG() << "######audio resume.";
    }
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

void AudioOutput::notified() {}

void AudioOutput::stateChanged(QAudio::State state)
{
    if (state == QAudio::IdleState && audioOutput && audioOutput->error() == QAudio::UnderrunError
        && buffer.size() < bufferSize / 3) {
        QLOG_DEBUG() << "######audio too short.";
    }
}

void StereoToMono(const short* stereo, int frames, short* mono)
{
    for (int i = 0; i < frames; ++i)
        mono[i] = short((stereo[2 * i] + stereo[2 * i + 1]) >> 1);
}

} // namespace MirrorAudio
