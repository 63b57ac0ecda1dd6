// The receiver's view of the cast video: reads the mirror video stream (each H.264 unit
// behind its 128-byte header) from a connected socket, decodes it as it arrives with
// FFmpeg's H.264 decoder (low delay, one thread) and follows the test square's shade.
// run() runs on a receiving thread of the bench's own; the other methods on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class MirrorVideoWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Reads and decodes until the stream ends, fails or stop is set.
    void run(int fd, const std::atomic<bool>& stop);
    // The same on the first connection accepted from a listening socket.
    void acceptAndRun(int server, const std::atomic<bool>& stop);

    // Waits until the latest decoded picture shows the square in shade (TestSquare's
    // codes); gives when the first picture of that shade was decoded, or false at the
    // time-out.
    bool waitForShade(int shade, std::chrono::milliseconds timeout, Clock::time_point* at);

    long pictures();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int shade_ = -1;
    Clock::time_point at_;
    long pictures_ = 0;
};
