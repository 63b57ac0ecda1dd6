// Records what the default sink of the sound server (PULSE_SERVER) plays: its monitor, as
// 44100 Hz stereo s16 frames, with the server's own clock for each frame. After every read
// the stream's latency is taken (signed: a monitor's data comes before the sink plays it,
// and the server corrects for the sink's latency), which says when the next frame to be
// read was played; the median of these estimates, less the frames read before, gives when
// frame 0 was played. The null sink of the rig plays by the system's monotonic clock, so
// frame n was played at firstFramePlayed() + n / 44100 s.
// start() and stop() run on the bench's main thread; the reading runs on the sound
// server's client thread (a threaded main loop owned, stopped and freed here). samples()
// and firstFramePlayed() are read after stop().
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

class MonitorRecorder {
public:
    using Clock = std::chrono::steady_clock;
    static const int rate = 44100;

    ~MonitorRecorder();

    // Connects a record stream to the default sink's monitor (about 5 ms fragments), with
    // room for about `seconds` of sound; false (error) when the sound server refuses.
    bool start(double seconds, std::string* error);
    void stop();

    // Interleaved left/right samples recorded (holes the server reported are silence).
    const std::vector<int16_t>& samples() const { return samples_; }
    size_t frames() const { return samples_.size() / 2; }
    // When frame 0 was played; false without any timing estimate.
    bool firstFramePlayed(Clock::time_point* when) const;

private:
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, size_t length, void* self);
    void read();
    bool waitReady(std::string* error);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::vector<int16_t> samples_;
    // Per read: when frame 0 was played, in ns of Clock.
    std::vector<int64_t> origins_;
};
