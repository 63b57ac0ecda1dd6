// The receiver's ear for the cast sound: reads the audio datagrams (a 12-byte RTP-style
// header and one AAC-ELD access unit each) from a bound UDP socket, decodes each unit as
// it arrives with FFmpeg's AAC decoder and notes when a click starts: the first decoded
// unit with a sample above the threshold after at least three quiet units (about 33 ms).
// run() runs on a receiving thread of the bench's own; the other methods on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

class ClickWatch {
public:
    using Clock = std::chrono::steady_clock;

    // asc: the stream's AudioSpecificConfig (F8E85000: AAC-ELD, 44100 Hz, stereo, 480).
    explicit ClickWatch(const std::string& ascHex);

    // Receives and decodes until stop is set; false when the decoder cannot be opened.
    bool run(int udp, const std::atomic<bool>& stop);

    // The unit that held a click's start: sent (its RTP timestamp, which the sender fills
    // with CLOCK_MONOTONIC milliseconds when it sends), received and decoded.
    struct Click {
        Clock::time_point sent;
        Clock::time_point received;
        Clock::time_point decoded;
    };

    // Waits for the first click start decoded after `after`; false at the time-out.
    bool waitForClickAfter(Clock::time_point after, std::chrono::milliseconds timeout, Click* click);

    struct Counts {
        long packets = 0;
        long lost = 0;          // gaps in the sequence numbers
        long decodeErrors = 0;
        long clicks = 0;
    };
    Counts counts();

private:
    std::string asc_;
    std::mutex lock_;
    std::condition_variable changed_;
    Click click_;
    Counts counts_;
};
