#ifndef DESKTOP_AUDIO_H
#define DESKTOP_AUDIO_H

#include "AudioResample.h"
#include "AudioStreamPacket.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

class AlsaPcmCapture;
class QThread;
class QUdpSocket;
struct desktop_audio_encoder_t;

// A second sender of this PC's sound, kept beside desktop_audiotcp and not used by the
// cast: it records the ALSA device "hw:0", resamples the sound to 16-bit mono at
// 22050 Hz and sends it to the receiver as plain PCM datagrams, without any header.
//
// Threads: the constructor, startRecorder(), stopRecorder() and the destructor on the
// owner's thread; doWork(), onPcm() and the sends on the worker thread it makes;
// pauseCapture() and resumeCapture() from any thread.
class desktop_audio : public QObject
{
    Q_OBJECT

public:
    desktop_audio(const QString& ip, int port);
    ~desktop_audio() override;

    void startRecorder();
    void stopRecorder();
    void pauseCapture();
    void resumeCapture();
    static int onPcm(void* owner, const char* data, int length, int rate, int channels);
    // Sends data behind the audio stream's 12-byte header (nothing calls it).
    void sendPacket(const char* data, int length);

public slots:
    void doWork();

private:
    // The encoder module's AAC state; nothing makes one, so the PCM callback does not
    // encode.
    [[maybe_unused]] desktop_audio_encoder_t* audioEncoder;
    AudioResample* resampler;
    std::mutex lock;
    std::condition_variable startCondition;
    // Guards capture between the worker and the stop and pause calls.
    std::mutex captureLock;
    AlsaPcmCapture* capture;
    QHostAddress destination;
    QThread* workerThread;
    QUdpSocket* socket;
    int port;
    std::atomic<int> working;
    std::atomic<int> stopFlag;
    quint16 sequence;
    QString ip;
    AudioResampleParams inputParams;
    AudioResampleParams outputParams;
    unsigned char packetBuffer[AudioStreamPacket::kBufferBytes];
};

#endif // DESKTOP_AUDIO_H
