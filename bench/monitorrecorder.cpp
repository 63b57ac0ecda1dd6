/*
 * Records a PulseAudio monitor stream and estimates the time of its first frame. start() connects
 * the context, then the stream, waiting for each in waitReady(), which the state callbacks wake.
 * From then on read() appends samples and at most one estimate per call to origins_ on the loop's
 * thread. stop() ends that thread, after which firstFramePlayed() can take the median without
 * locking.
 */
#include "monitorrecorder.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cstring>

namespace {

const int channels = 2;
const size_t frameBytes = channels * sizeof(int16_t);
// Short fragments: each read comes soon after the sink played its frames, so the latency
// read after it is fresh.
const int fragmentFrames = 220;

} // namespace

MonitorRecorder::~MonitorRecorder()
{
    stop();
}

void MonitorRecorder::onContextState(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<MonitorRecorder*>(self)->loop_, 0);
}

void MonitorRecorder::onStreamState(pa_stream*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<MonitorRecorder*>(self)->loop_, 0);
}

void MonitorRecorder::onRead(pa_stream*, size_t, void* self)
{
    static_cast<MonitorRecorder*>(self)->read();
}

// On the main loop's thread, with its lock held.
void MonitorRecorder::read()
{
    while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        size_t length = 0;
        if (pa_stream_peek(stream_, &data, &length) < 0 || length == 0)
            return;
        const size_t count = length / sizeof(int16_t);
        if (data != nullptr) {
            const auto* values = static_cast<const int16_t*>(data);
            samples_.insert(samples_.end(), values, values + count);
        } else {
            // A null pointer with a length is a hole in the recording. Filling it with zeros keeps
            // sample positions in step with time.
            samples_.insert(samples_.end(), count, 0);
        }
        pa_stream_drop(stream_);
    }
    pa_usec_t latency = 0;
    int negative = 0;
    // Without timing information the samples are kept, but this read adds no estimate.
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0)
        return;
    const Clock::time_point now = Clock::now();
    // The next frame to be read, frame number frames(), was played `latency` ago (or is still to be
    // played when the latency is negative).
    const int64_t nextPlayed = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()
                               + (negative ? 1 : -1) * int64_t(latency) * 1000;
    // With 22050 frames recorded and the next one played at 10 s, frame 0 was played at 9.5 s.
    origins_.push_back(nextPlayed - int64_t(double(frames()) * 1e9 / rate));
}

// Call with the loop's lock held. While stream_ is null this waits for the context, afterwards for
// the stream, which must already be connecting, since an unconnected one counts as failed.
bool MonitorRecorder::waitReady(std::string* error)
{
    for (;;) {
        const pa_context_state_t context = pa_context_get_state(context_);
        const pa_stream_state_t stream = stream_ ? pa_stream_get_state(stream_) : PA_STREAM_UNCONNECTED;
        if (!PA_CONTEXT_IS_GOOD(context) || (stream_ && !PA_STREAM_IS_GOOD(stream))) {
            *error = pa_strerror(pa_context_errno(context_));
            return false;
        }
        if (stream_ ? stream == PA_STREAM_READY : context == PA_CONTEXT_READY)
            return true;
        // Releases the lock while waiting, so the callbacks can run; both states are read anew
        // after every wake-up.
        pa_threaded_mainloop_wait(loop_);
    }
}

bool MonitorRecorder::start(double seconds, std::string* error)
{
    // Room for the whole recording at once: growing it while the sound plays would copy
    // megabytes on the reading thread.
    samples_.reserve(size_t(double(channels * rate) * seconds));
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        *error = "no main loop";
        return false;
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "mirror_audio_latency_bench");
    pa_context_set_state_callback(context_, &MonitorRecorder::onContextState, this);
    // Held from before the thread starts until setup is done, so callbacks get their turn only
    // while waitReady() waits.
    pa_threaded_mainloop_lock(loop_);
    bool ready = pa_threaded_mainloop_start(loop_) >= 0
                 && pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0 && waitReady(error);
    if (ready) {
        const pa_sample_spec spec {PA_SAMPLE_S16LE, rate, channels};
        stream_ = pa_stream_new(context_, "sink monitor", &spec, nullptr);
        pa_stream_set_state_callback(stream_, &MonitorRecorder::onStreamState, this);
        pa_stream_set_read_callback(stream_, &MonitorRecorder::onRead, this);
        pa_buffer_attr buffering;
        // All bits set asks for the server's default in a field; only fragsize is chosen, 220 * 4
        // = 880 bytes or about 5 ms.
        std::memset(&buffering, 0xff, sizeof(buffering));
        buffering.fragsize = uint32_t(fragmentFrames * frameBytes);
        const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                             | PA_STREAM_ADJUST_LATENCY);
        ready = pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &buffering, flags) >= 0 && waitReady(error);
    } else if (error->empty()) {
        *error = pa_strerror(pa_context_errno(context_));
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!ready)
        stop();
    return ready;
}

void MonitorRecorder::stop()
{
    // The destructor calls this again after an explicit stop() or a failed start(); loop_ is null
    // by then.
    if (loop_ == nullptr)
        return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_ != nullptr) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    // Joins the loop's thread, which needs the lock to finish, so the lock must be released first.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

bool MonitorRecorder::firstFramePlayed(Clock::time_point* when) const
{
    if (origins_.empty())
        return false;
    std::vector<int64_t> sorted = origins_;
    // The median keeps a few badly timed reads from shifting the result. For an even count it is
    // the upper middle, index 2 of 4. Only the copy is reordered.
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    *when = Clock::time_point(std::chrono::nanoseconds(sorted[sorted.size() / 2]));
    return true;
}
