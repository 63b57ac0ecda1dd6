#ifndef DESKTOP_AUDIO_ENCODER_H
#define DESKTOP_AUDIO_ENCODER_H

#include "desktop_thread.h"

#include <QByteArray>

#include <mutex>

class desktop_audiotcp;
class FdkAACEncoder;

// The encoder thread of a cast's sound: cuts the recorded PCM (interleaved signed 16-bit
// stereo at 44100 Hz) into blocks of 480 frames, encodes each to one AAC-ELD access unit
// and has the owner send it.
//
// Threads: appendPcm() on the recording thread; start() and stop() on the owner's
// worker thread; run() on this object's own worker thread.
class desktop_audio_encoder : public desktop_thread
{
    Q_OBJECT

public:
    // At most this much PCM waits for the encoder (a little over four seconds of sound,
    // room for the largest fragments PulseAudio hands over); older sound is dropped
    // first when more arrives.
    static const int kMaxBufferedBytes = 368 * 1920;

    explicit desktop_audio_encoder(desktop_audiotcp* owner);
    ~desktop_audio_encoder() override;

    void appendPcm(const char* data, int length);

public slots:
    void run() override;

private:
    std::mutex bufferLock;
    QByteArray pcmBuffer;
    desktop_audiotcp* owner;
    int blockBytes;
    FdkAACEncoder* aacEncoder;
};

#endif // DESKTOP_AUDIO_ENCODER_H
