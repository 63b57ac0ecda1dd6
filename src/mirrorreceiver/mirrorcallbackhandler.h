#ifndef MIRRORCALLBACKHANDLER_H
#define MIRRORCALLBACKHANDLER_H

#include <QObject>

class MirrorAudioHandler;

// The bridge of one audio session: it lives on the session's Qt thread, where the RTP
// thread's audio calls arrive by queued invocation of these slots by name (the RTP thread
// waits for each), and passes each to the audio sink. Slot names and argument types are
// its interface.
//
// Threads: init on the RTP thread before the first invocation; every slot on the
// session's Qt thread.
class MirrorCallbackHandler : public QObject
{
    Q_OBJECT

public:
    explicit MirrorCallbackHandler(QObject* parent = nullptr);
    void init(MirrorAudioHandler* handler);

public slots:
    // session points at the audio session's handle, which receives the sink's session.
    void audioInit(void* session, int bits, int channels, int samplerate);
    void audioProcess(void* session, void* buffer, int buflen);
    void audioDestroy(void* session);
    void audioFlush(void* session);
    void audioSetVolume(void* session, float volume);
    void audioSetMetadata(void* session, void* buffer, int buflen);
    void audioSetCoverart(void* session, void* buffer, int buflen);

private:
    MirrorAudioHandler* handler = nullptr;
};

#endif // MIRRORCALLBACKHANDLER_H
