#ifndef DESKTOP_AUDIOTCP_H
#define DESKTOP_AUDIOTCP_H

#include "AudioStreamPacket.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <sys/socket.h>

class desktop_audio_encoder;
class PulseAudioRecorder;
class QThread;

// The sound of one cast: makes the virtual sink "MiravaSink" the default sink while the
// cast runs, records its monitor, encodes the sound to AAC-ELD and sends every access
// unit as one UDP datagram (AudioStreamPacket) to the receiver's data port. Despite the
// name it sends over UDP only. One object serves one cast and is started once.
//
// Threads: the constructor, startRecorder(), stopRecorder() and the destructor run on the
// owner's thread (the cast session's worker); pauseRecorder(), resumeRecorder() and
// silence() on the GUI thread, which they never keep waiting for the sound server;
// doWork() and onPcm() on the audio worker thread this object makes; sendAudioPacket() on
// the encoder thread. The sink operations run on their caller's thread and block it until
// their commands have finished.
class desktop_audiotcp : public QObject
{
    Q_OBJECT

public:
    // startWait: how long startRecorder() gives the recorder (a test may make it longer, to
    // be sure of a stop that comes while it waits).
    desktop_audiotcp(const QString& ip, int port,
                     std::chrono::milliseconds startWait = std::chrono::milliseconds(1000));
    ~desktop_audiotcp() override;

    // Makes the virtual sink the default sink and starts the audio worker; returns after
    // the start wait.
    void startRecorder();
    // While paused, recorded sound is dropped and nothing is sent.
    void pauseRecorder();
    void resumeRecorder();
    // Nothing is sent any more, and startRecorder() returns at once (without starting, when
    // it has not got that far); stopRecorder() still ends the recording.
    void silence();
    // Ends the recording and puts back the default sink that was in use before the cast.
    void stopRecorder();

    // Builds and sends one packet around an access unit; called on the encoder thread.
    virtual void sendAudioPacket(const char* data, int length);
    // The recorder's PCM callback: hands the sound to the encoder.
    static int onPcm(void* owner, const char* data, int length, int rate, int channels);

    // Virtual sink operations (PulseAudio's pactl and pacmd, run without a shell).
    bool judgeIfMiravaSinkExist();
    QString getDefaultSink();
    void initVirtualAudioCable();
    void setVirtualAudioCable();
    void setDefaultSink();
    // Unloads the modules that initVirtualAudioCable() loaded in this process; for the
    // program's exit.
    static void unloadVirtualAudioCable();

    // Writes on a stream socket that this object never has: always -1.
    int writeStream(const char* data, int length);

public slots:
    void doWork();

private:
    QStringList listSinks(const char* errorText, bool* readable);
    void putBackDefaultSink();

    desktop_audio_encoder* encoder;
    // Guards the recorder reference between the audio worker, which makes and frees the
    // recorder, and the threads that reach it; held only briefly.
    std::mutex lock;
    // startRecorder()'s wait, which a silence ends.
    const std::chrono::milliseconds startWait;
    std::mutex startWaitLock;
    std::condition_variable startCondition;
    std::atomic<bool> silenced{false};
    PulseAudioRecorder* recorder;
    QThread* workerThread;
    // A plain UDP socket, made by doWork(), written on the encoder thread.
    std::atomic<int> socket;
    QHostAddress destination;
    int port;
    std::atomic<int> working;
    std::atomic<int> stopFlag;
    quint16 sequence;
    QString ip;

    // The default sink before this cast changed it; empty when it could not be read.
    QString previousDefaultSink;
    // Wakes the worker once the stop flag is raised.
    std::mutex stopWaitLock;
    std::condition_variable stopWake;
    // The receiver's data port as a socket address.
    sockaddr_storage destinationAddress;
    socklen_t destinationLength;
    unsigned char packetBuffer[AudioStreamPacket::kBufferBytes];
};

#endif // DESKTOP_AUDIOTCP_H
