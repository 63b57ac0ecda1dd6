#ifndef MIRRORAUDIO_AUDIOCALLBACKS_H
#define MIRRORAUDIO_AUDIOCALLBACKS_H

#include "mirroraudiohandler.h"

#include <QList>
#include <QMutex>

namespace MirrorAudio {

class AudioOutput;

// The audio sink that castview hands to the receiver service: every mirrored audio
// session plays through an AudioOutput of its own. Its constructor and destructor are
// exported by the program for castview.
//
// Threads: constructed and destroyed on castview's GUI thread; each session's operations
// run on that session's Qt thread. The list of live outputs is shared by those threads
// (under a mutex); a session that is not in it (wrong or already destroyed) is ignored.
class AudioCallbacks : public MirrorAudioHandler
{
public:
    explicit AudioCallbacks(QObject* parent = nullptr);
    ~AudioCallbacks() override;

    void* audioInit(int bits, int channels, int samplerate) override;
    void audioProcess(void* session, const QByteArray& pcm) override;
    void audioDestroy(void* session) override;
    void audioFlush(void* session) override;
    void audioSetVolume(void* session, float volume) override;

private:
    AudioOutput* live(void* session);

    QMutex mutex;
    QList<AudioOutput*> outputs;
};

} // namespace MirrorAudio

#endif // MIRRORAUDIO_AUDIOCALLBACKS_H
