#ifndef MIRRORAUDIOHANDLER_H
#define MIRRORAUDIOHANDLER_H

#include <QByteArray>
#include <QObject>

// Receives the mirrored sound, one session per RTP audio session: audioInit makes a
// session, the other operations act on what it returned. castview hands one to the
// receiver service (MirrorAudio::AudioCallbacks).
//
// Threads: every operation of one session runs on that session's own Qt thread.
class MirrorAudioHandler : public QObject
{
public:
    explicit MirrorAudioHandler(QObject* parent = nullptr) : QObject(parent) {}

    virtual void* audioInit(int bits, int channels, int samplerate) = 0;
    virtual void audioProcess(void* session, const QByteArray& pcm) = 0;
    virtual void audioDestroy(void* session) = 0;
    virtual void audioFlush(void* session) { Q_UNUSED(session) }
    virtual void audioSetVolume(void* session, float volume)
    {
        Q_UNUSED(session)
        Q_UNUSED(volume)
    }
    virtual void audioSetMetadata(void* session, const QByteArray& data)
    {
        Q_UNUSED(session)
        Q_UNUSED(data)
    }
    virtual void audioSetCoverart(void* session, const QByteArray& data)
    {
        Q_UNUSED(session)
        Q_UNUSED(data)
    }
};

#endif // MIRRORAUDIOHANDLER_H
