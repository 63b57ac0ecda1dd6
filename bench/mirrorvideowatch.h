// The receiver's view of the cast video: reads the mirror video stream (each H.264 unit
// behind its 128-byte header) from a connected socket, decodes it as it arrives with
// FFmpeg's H.264 decoder (low delay, one thread) and follows the test square's shade.
// run() runs on a receiving thread of the bench's own; the other methods on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

class MirrorVideoWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Before run(): a line per unit into trace (sent, received, decoded in ms of the
    // monotonic clock, payload bytes, shade), for a look at where a delay arose.
    void setTrace(std::FILE* trace) { trace_ = trace; }

    // Reads and decodes until the stream ends, fails or stop is set.
    void run(int fd, const std::atomic<bool>& stop);
    // The same on the first connection accepted from a listening socket.
    void acceptAndRun(int server, const std::atomic<bool>& stop);

    // Where the first picture of a shade was on its way: sent (the sender's header
    // timestamp, CLOCK_MONOTONIC in whole milliseconds, taken after encoding), its
    // header received, and decoded.
    struct Picture {
        Clock::time_point sent;
        Clock::time_point received;
        Clock::time_point decoded;
    };

    // Waits until the latest decoded picture shows the square in shade (TestSquare's
    // codes); gives the first picture of that shade, or false at the time-out.
    bool waitForShade(int shade, std::chrono::milliseconds timeout, Picture* picture);

    long pictures();
    // Gaps between successive decoded pictures: the longest (ms) and those over 100 ms.
    double longestGapMs();
    long gapsOver100Ms();

private:
    std::FILE* trace_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    int shade_ = -1;
    Picture changed_at_;
    long pictures_ = 0;
    Clock::time_point previous_;
    double longestGapMs_ = 0;
    long gapsOver100Ms_ = 0;
};
