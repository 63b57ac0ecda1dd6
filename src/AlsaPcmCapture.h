#ifndef ALSAPCMCAPTURE_H
#define ALSAPCMCAPTURE_H

#include "AlsaMixerMute.h"

#include <atomic>

struct CaptureFormatApi;

// Records the ALSA device "hw:0" (44100 Hz, stereo, signed 16-bit) through FFmpeg's ALSA
// input and hands every packet to a callback, with this PC's playback volume turned
// almost down meanwhile. The ALSA input is reached through the capture module, loaded by
// the first run().
//
// Threads: run() and the callback on the capturing thread; stop(), pause() and resume()
// from any thread.
class AlsaPcmCapture
{
public:
    // owner, data, byte count, sample rate, channel count; the data is valid only
    // during the call.
    typedef int (*PcmCallback)(void* owner, const char* data, int length, int rate, int channels);

    AlsaPcmCapture();
    // With the given device and format functions instead of the capture module's; null
    // stands for a module that cannot be loaded.
    explicit AlsaPcmCapture(const CaptureFormatApi* formats);

    void setPcmSink(void* owner, PcmCallback callback);
    // Captures until stop(): 0, or -1 when the device cannot be opened or the capture
    // module is missing (then the volume is left as it was).
    int run();
    void stop();
    void pause();
    void resume();
    void muteOutput();
    void unmuteOutput();
    // Clears the stop request and the pause.
    void clear();

private:
    const CaptureFormatApi* formats;
    bool useModule;
    void* owner;
    std::atomic<int> stopFlag;
    PcmCallback callback;
    std::atomic<int> paused;
    AlsaMixerMute mixer;
};

#endif // ALSAPCMCAPTURE_H
