// Plays clicks into the default sink of the sound server (PULSE_SERVER): one playback
// stream (pa_simple, 44100 Hz stereo s16, about 20 ms of buffer) kept running with
// silence, into which a click (5 ms of a 1 kHz sine at half scale) is written on request.
// The click's time is the server's own estimate: when it is written, the stream's latency
// (pa_simple_get_latency: the sound queued ahead of it plus the sink's) is read, and the
// click is due to be played that long after the write began.
// start(), click() and stop() run on the bench's main thread; the writing has its own
// thread, owned, stopped and joined here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct pa_simple;

class ClickPlayer {
public:
    using Clock = std::chrono::steady_clock;

    ~ClickPlayer();

    // Connects the stream; false (error) when the sound server refuses.
    bool start(std::string* error);
    void stop();

    // Writes one click at the next block; gives when it was written and when it is due
    // to be played (false when the stream failed).
    bool click(Clock::time_point* written, Clock::time_point* played);

private:
    void write();

    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool failed_ = false;
    bool wanted_ = false;
    bool done_ = false;
    Clock::time_point written_;
    Clock::time_point played_;
};
