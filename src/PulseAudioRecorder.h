#ifndef PULSEAUDIORECORDER_H
#define PULSEAUDIORECORDER_H

#include "AlsaMixerMute.h"

#include <QObject>

#include <atomic>
#include <mutex>

struct pa_mainloop;
struct pa_context;
struct pa_stream;
struct pa_server_info;

// Records what this PC plays: the monitor of PulseAudio's default sink, as interleaved
// signed 16-bit little-endian stereo at 44100 Hz, and hands every recorded fragment to a
// callback. run() runs a PulseAudio main loop on the calling thread until quit().
//
// Threads: setPcmSink() before run(); run() and the PCM callback on the recording
// thread; quit(), pause(), resume(), isPaused() and setPaused() from any thread.
class PulseAudioRecorder : public QObject
{
    Q_OBJECT

public:
    // owner, data, byte count, sample rate, channel count; the result is not looked at.
    // The data is valid only during the call.
    typedef int (*PcmCallback)(void* owner, const char* data, int length, int rate, int channels);

    explicit PulseAudioRecorder(QObject* parent = nullptr);
    ~PulseAudioRecorder() override;

    void setPcmSink(void* owner, PcmCallback pcmCallback);
    // Connects and records until quit(): 0 after a normal end, -1 when the connection
    // could not be started.
    int run();
    // Ends a running loop; a quit() that comes before run() has made its loop ends
    // that run() at once.
    void quit();

    void pause();
    void resume();
    int isPaused() const;
    void setPaused(int value);

    void muteOutput();
    void unmuteOutput();

private:
    static void contextStateCallback(pa_context* context, void* userdata);
    static void serverInfoCallback(pa_context* context, const pa_server_info* info, void* userdata);
    static void streamStateCallback(pa_stream* stream, void* userdata);
    static void streamReadCallback(pa_stream* stream, size_t length, void* userdata);

    void* owner;
    PcmCallback pcmCallback;
    pa_mainloop* mainloop;
    std::atomic<int> paused;
    AlsaMixerMute mixer;

    // Guards mainloop between run() and quit(), and the quit request.
    std::mutex loopLock;
    bool quitRequested;
};

#endif // PULSEAUDIORECORDER_H
