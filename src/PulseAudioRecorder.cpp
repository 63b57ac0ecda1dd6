/*
 * Captures sound through PulseAudio's asynchronous API, where each step is started from the
 * callback of the one before. run() begins the connection and turns the main loop; a ready context
 * asks for the server's information, the answer names the default sink and opens a record stream
 * on its monitor, and the stream's read callback passes the fragments on. These callbacks run on
 * the thread that called run() and get the recorder as userdata. Other threads steer it through
 * the atomic pause flag and, under loopLock, the loop pointer and the quit request.
 */
#include "PulseAudioRecorder.h"

#include "QsLog.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <string>

namespace {
const char* const kContextName = "Mirava";
const char* const kStreamName = "output monitor";
const int kSampleRate = 44100;
const int kChannels = 2;
// Without a fragment size the server delivers recorded sound in two-second lumps: the
// receiver would hear it late, a pause would swallow whole lumps and the last one would
// be lost at the stop. A fragment a little longer than one encoder granule keeps the
// sound flowing.
const pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;
} // namespace

PulseAudioRecorder::PulseAudioRecorder(QObject* parent)
    : QObject(parent)
    , owner(nullptr)
    , pcmCallback(nullptr)
    , mainloop(nullptr)
    , paused(0)
    , quitRequested(false)
{
}

PulseAudioRecorder::~PulseAudioRecorder() = default;

void PulseAudioRecorder::setPcmSink(void* pcmOwner, PcmCallback callback)
{
    // Neither field is locked or atomic and the read callback uses both, so they must be in place
    // before run() starts.
    owner = pcmOwner;
    pcmCallback = callback;
}

int PulseAudioRecorder::run()
{
    pa_mainloop* loop = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    pa_context* context = pa_context_new(api, kContextName);
    pa_context_set_state_callback(context, &PulseAudioRecorder::contextStateCallback, this);

    // A negative result means the attempt could not even begin; later failures arrive in
    // contextStateCallback. The loop has not been published to quit() yet, so it is freed here
    // without the lock.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        QLOG_DEBUG() << "PA connection failed.\n";
        pa_context_unref(context);
        pa_mainloop_free(loop);
        return -1;
    }

    bool quitEarly;
    {
        // Publishing the loop and reading the request under one lock leaves no gap: an earlier
        // quit() is seen here and the loop is skipped, a later one finds the pointer and ends the
        // loop.
        std::lock_guard<std::mutex> guard(loopLock);
        mainloop = loop;
        quitEarly = quitRequested;
    }
    if (!quitEarly)
        pa_mainloop_run(loop, nullptr);

    pa_context_disconnect(context);
    {
        // Clearing the pointer and freeing the loop in one locked step keeps quit() from calling
        // into a freed loop.
        std::lock_guard<std::mutex> guard(loopLock);
        mainloop = nullptr;
        pa_mainloop_free(loop);
    }
    pa_context_unref(context);
    return 0;
}

void PulseAudioRecorder::quit()
{
    std::lock_guard<std::mutex> guard(loopLock);
    quitRequested = true;
    if (mainloop)
        pa_mainloop_quit(mainloop, 0);
}

void PulseAudioRecorder::pause()
{
    paused = 1;
}

void PulseAudioRecorder::resume()
{
    paused = 0;
}

int PulseAudioRecorder::isPaused() const
{
    return paused.load();
}

void PulseAudioRecorder::setPaused(int value)
{
    paused = value;
}

void PulseAudioRecorder::muteOutput()
{
    mixer.muteOutput();
}

void PulseAudioRecorder::unmuteOutput()
{
    mixer.unmuteOutput();
}

void PulseAudioRecorder::contextStateCallback(pa_context* context, void* userdata)
{
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        QLOG_DEBUG() << "Context ready\n";
        // The unref gives up only this reference to the operation; the query goes on and its
        // callback still comes.
        pa_operation_unref(pa_context_get_server_info(context, &PulseAudioRecorder::serverInfoCallback, userdata));
        break;
    case PA_CONTEXT_FAILED:
        QLOG_DEBUG() << "Context failed\n";
        break;
    default:
        QLOG_DEBUG() << "Context state: " << static_cast<int>(pa_context_get_state(context));
        break;
    }
}

void PulseAudioRecorder::serverInfoCallback(pa_context* context, const pa_server_info* info, void* userdata)
{
    if (!info)
        return;
    const std::string sinkName = info->default_sink_name ? info->default_sink_name : "";
    QLOG_DEBUG() << "Default sink: " << sinkName.c_str();

    pa_sample_spec format;
    format.format = PA_SAMPLE_S16LE;
    format.rate = kSampleRate;
    format.channels = kChannels;
    pa_stream* stream = pa_stream_new(context, kStreamName, &format, nullptr);
    if (!stream) {
        QLOG_DEBUG() << "connection fail\n";
        return;
    }
    pa_stream_set_state_callback(stream, &PulseAudioRecorder::streamStateCallback, userdata);
    pa_stream_set_read_callback(stream, &PulseAudioRecorder::streamReadCallback, userdata);

    // A sink named "speakers" is recorded from the source "speakers.monitor".
    const std::string source = sinkName + ".monitor";
    pa_buffer_attr buffering;
    buffering.maxlength = static_cast<uint32_t>(-1);
    buffering.tlength = static_cast<uint32_t>(-1);
    buffering.prebuf = static_cast<uint32_t>(-1);
    buffering.minreq = static_cast<uint32_t>(-1);
    // 20 ms at 44100 Hz is 882 frames of 4 bytes, so 3528 bytes; the other fields, at the largest
    // value, leave the choice to the server.
    buffering.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &format));
    if (pa_stream_connect_record(stream, source.c_str(), &buffering, PA_STREAM_ADJUST_LATENCY) < 0) {
        QLOG_DEBUG() << "connection fail\n";
        pa_stream_unref(stream);
        return;
    }
    // The context keeps the connected stream alive; the loop ends with the context.
    pa_stream_unref(stream);
    QLOG_DEBUG() << "Connected to " << source.c_str();
}

void PulseAudioRecorder::streamStateCallback(pa_stream* stream, void*)
{
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        QLOG_DEBUG() << "Stream ready\n";
        break;
    case PA_STREAM_FAILED:
        QLOG_DEBUG() << "Stream failed\n";
        break;
    default:
        QLOG_DEBUG() << "Stream state: " << static_cast<int>(pa_stream_get_state(stream));
        break;
    }
}

void PulseAudioRecorder::streamReadCallback(pa_stream* stream, size_t, void* userdata)
{
    PulseAudioRecorder* self = static_cast<PulseAudioRecorder*>(userdata);
    const void* data = nullptr;
    size_t length = 0;
    if (pa_stream_peek(stream, &data, &length) < 0) {
        QLOG_DEBUG() << "Failed to peek at stream data\n";
        return;
    }
    // Nothing is buffered, and PulseAudio forbids a drop after such a peek.
    if (!data && length == 0)
        return;
    // No data but a length means a hole in the recording: it is dropped to move on, and the
    // callback hears nothing of it.
    if (!data) {
        if (pa_stream_drop(stream) < 0) {
            QLOG_DEBUG() << "Failed to drop a hole! (Sounds weird, doesn't it?)\n";
        }
        return;
    }
    // While paused, fragments are still dropped below, so resuming continues with current sound,
    // not a backlog. Any nonzero value pauses.
    if (self->pcmCallback && self->paused.load() == 0)
        self->pcmCallback(self->owner, static_cast<const char*>(data), static_cast<int>(length), kSampleRate, kChannels);
    // The drop invalidates the peeked data, so it must follow the callback.
    if (pa_stream_drop(stream) < 0) {
        QLOG_DEBUG() << "Failed to drop data after peeking.\n";
    }
}
