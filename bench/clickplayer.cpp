/*
 * Keeps a playback stream busy from one writer thread and lets a caller swap a single silent block
 * for a click. click() sets wanted_ and sleeps on changed_ until the writer answers with done_ and
 * two times, or with failed_. lock_ guards the flags and times but not the stream, so stop() must
 * join the writer before it frees the stream.
 */
#include "clickplayer.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

const int rate = 44100;
const int channels = 2;
// One block: 5 ms (220 frames), the click's length; silence is written in the same blocks.
const int blockFrames = 220;

} // namespace

ClickPlayer::~ClickPlayer()
{
    stop();
}

bool ClickPlayer::start(std::string* error)
{
    const pa_sample_spec spec {PA_SAMPLE_S16LE, rate, channels};
    const uint32_t frameBytes = channels * 2;
    pa_buffer_attr buffering;
    buffering.maxlength = uint32_t(-1);
    // 20 ms is 882 frames, or 3528 bytes at 4 bytes a frame; the fields set to -1 are left to the
    // server.
    buffering.tlength = uint32_t(rate * 20 / 1000) * frameBytes;
    buffering.prebuf = uint32_t(-1);
    buffering.minreq = uint32_t(blockFrames) * frameBytes;
    buffering.fragsize = uint32_t(-1);
    int code = 0;
    stream_ = pa_simple_new(nullptr, "glass_to_glass_bench", PA_STREAM_PLAYBACK, nullptr, "click", &spec, nullptr,
                            &buffering, &code);
    if (stream_ == nullptr) {
        *error = pa_strerror(code);
        return false;
    }
    thread_ = std::thread(&ClickPlayer::write, this);
    return true;
}

void ClickPlayer::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    if (thread_.joinable())
        thread_.join();
    if (stream_ != nullptr) {
        pa_simple_free(stream_);
        stream_ = nullptr;
    }
}

bool ClickPlayer::click(Clock::time_point* written, Clock::time_point* played)
{
    std::unique_lock<std::mutex> guard(lock_);
    wanted_ = true;
    // Clears the answer to the previous click, which would otherwise end the wait at once.
    done_ = false;
    changed_.wait(guard, [&] { return done_ || failed_; });
    if (failed_)
        return false;
    *written = written_;
    *played = played_;
    return true;
}

void ClickPlayer::write()
{
    std::vector<int16_t> silence(size_t(blockFrames * channels), 0);
    std::vector<int16_t> click(size_t(blockFrames * channels));
    for (int i = 0; i < blockFrames; ++i) {
        const auto value = int16_t(std::lround(0.5 * 32767 * std::sin(2 * M_PI * 1000.0 * i / rate)));
        click[size_t(2 * i)] = value;
        click[size_t(2 * i + 1)] = value;
    }
    for (;;) {
        bool wanted;
        {
            // Held only to read the flags: the writes below block while the buffer is full, and
            // that blocking paces the loop.
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_)
                return;
            wanted = wanted_;
        }
        int code = 0;
        if (!wanted) {
            if (pa_simple_write(stream_, silence.data(), silence.size() * sizeof(int16_t), &code) < 0)
                break;
            continue;
        }
        // Taken before the write, so that the click's own 5 ms is not counted as sound ahead of
        // it.
        const Clock::time_point before = Clock::now();
        const pa_usec_t latency = pa_simple_get_latency(stream_, &code);
        if (latency == pa_usec_t(-1))
            break;
        if (pa_simple_write(stream_, click.data(), click.size() * sizeof(int16_t), &code) < 0)
            break;
        std::lock_guard<std::mutex> guard(lock_);
        wanted_ = false;
        done_ = true;
        written_ = before;
        played_ = before + std::chrono::microseconds(latency);
        changed_.notify_all();
    }
    // Reached only after a failed stream call; failed_ stays set, so later calls of click() return
    // false too.
    std::lock_guard<std::mutex> guard(lock_);
    failed_ = true;
    changed_.notify_all();
}
