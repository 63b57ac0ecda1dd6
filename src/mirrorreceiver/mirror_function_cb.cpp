#include "mirror_function_cb.h"

#include "logbudget.h"
#include "mirror_video_handler.h"
#include "mirrorcallbackhandler.h"
#include "QsLog.h"

#include <QDebug>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <future>

namespace {

// One audio session: its Qt thread, the bridge living there, and the sink's session.
struct audio_session {
    QThread* thread;
    MirrorCallbackHandler* handler;
    void* session;
};

// The sender decides how often each callback comes (one per request or per session): each
// callback's line has a budget of its own (a static in the callback), shared by the
// sessions' threads.
void trace(const QString& line)
{
    qDebug().noquote() << line;
}

// The calling thread's writes (the queued call and what it refers to) reach the session
// thread through Qt's event queue, whose locks a race detector cannot see: this counter
// orders them for it.
std::atomic<unsigned> gCallsPosted{0};

// One audio call carried over to the session's Qt thread, where the bridge's slot of that
// name runs; returns after it has run there. The arguments stay on this thread's stack,
// which waits meanwhile. The wait is ours rather than a blocking queued call's: after the
// slot of a blocking call has run, Qt still reads the caller's stack from the session
// thread, past anything this code could order for a race detector; the promise is the last
// thing the session thread touches here.
template <typename... Args>
void bridgeCall(MirrorCallbackHandler* handler, const char* slot, Args... args)
{
    std::promise<void> returned;
    gCallsPosted.fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(
        handler,
        [&] {
            gCallsPosted.load(std::memory_order_acquire);
            QMetaObject::invokeMethod(handler, slot, Qt::DirectConnection, args...);
            returned.set_value();
        },
        Qt::QueuedConnection);
    returned.get_future().wait();
}

void noSession(const char* name)
{
    QLOG_ERROR() << name << " audio_session is NULL,error!";
}

} // namespace

mirror_function_cb* mirror_function_cb_init(void* owner, MirrorAudioHandler* handler)
{
    auto* table = static_cast<mirror_function_cb*>(calloc(1, sizeof(mirror_function_cb)));
    if (!table)
        return nullptr;
    table->handler = handler;
    table->video_setConnectionInfo = video_setConnectionInfo;
    table->video_setStreamType = video_setStreamType;
    table->video_setup = video_setup;
    table->video_close = video_close;
    table->video_heart = video_heart;
    table->video_handler = mirror_video_handler_init(owner);
    table->audio_init = audio_init;
    table->audio_process = audio_process;
    table->audio_destroy = audio_destroy;
    table->audio_flush = audio_flush;
    table->audio_set_volume = audio_set_volume;
    table->audio_set_metadata = audio_set_metadata;
    table->audio_set_coverart = audio_set_coverart;
    return table;
}

void video_setConnectionInfo(const char* machine_name, const char*, const char*, int kind, int, int, int)
{
    trace(QString::asprintf("%s %s %s %d", __FILE__, "video_setConnectionInfo", machine_name ? machine_name : "",
                            kind));
}

void video_setStreamType(const char*, const char*, int, int, int, int)
{
    trace(QString::asprintf(" %s", "video_setStreamType"));
}

void video_setup(const char*)
{
    static LogBudget budget("mirror receiver, video_setup");
    if (budget.take())
        trace(QString::asprintf(" --%s", "video_setup"));
}

void video_close(const char*)
{
    static LogBudget budget("mirror receiver, video_close");
    if (budget.take())
        trace(QString::asprintf(" %s", "video_close"));
}

void video_heart(const char*) {}

void* audio_init(void* opaque, int bits, int channels, int samplerate)
{
    static LogBudget budget("mirror receiver, audio_init");
    if (budget.take())
        trace(QString::asprintf(" %s %d %d %d", "audio_init", channels, samplerate, bits));
    auto* s = static_cast<audio_session*>(calloc(1, sizeof(audio_session)));
    if (!s)
        return nullptr;
    s->thread = new QThread;
    s->thread->start(QThread::InheritPriority);
    s->handler = new MirrorCallbackHandler;
    s->handler->moveToThread(s->thread);
    s->handler->init(static_cast<MirrorAudioHandler*>(opaque));
    bridgeCall(s->handler, "audioInit", Q_ARG(void*, &s->session), Q_ARG(int, bits), Q_ARG(int, channels),
                              Q_ARG(int, samplerate));
    return s;
}

void audio_process(void*, void* session, const char*, const void* buffer, int buflen)
{
    auto* s = static_cast<audio_session*>(session);
    if (!s) {
        noSession("audio_process");
        return;
    }
    bridgeCall(s->handler, "audioProcess", Q_ARG(void*, s->session),
                              Q_ARG(void*, const_cast<void*>(buffer)), Q_ARG(int, buflen));
}

void audio_destroy(void*, void* session)
{
    auto* s = static_cast<audio_session*>(session);
    static LogBudget budget("mirror receiver, audio_destroy");
    if (budget.take())
        trace(QString::asprintf(" %s %p", "audio_destroy", session));
    if (!s) {
        QLOG_ERROR() << QString::asprintf("%s audio_session is NULL,error!", "audio_destroy");
        return;
    }
    bridgeCall(s->handler, "audioDestroy", Q_ARG(void*, s->session));
    s->thread->quit();
    s->thread->wait();
    delete s->handler;
    delete s->thread;
    free(s);
}

void audio_flush(void*, void* session)
{
    static LogBudget budget("mirror receiver, audio_flush");
    if (budget.take())
        trace(QString::asprintf(" %s", "audio_flush"));
    auto* s = static_cast<audio_session*>(session);
    if (!s) {
        noSession("audio_flush");
        return;
    }
    bridgeCall(s->handler, "audioFlush", Q_ARG(void*, s->session));
}

void audio_set_volume(void*, void* session, float volume)
{
    static LogBudget budget("mirror receiver, audio_set_volume");
    if (budget.take())
        trace(QString::asprintf(" %s", "audio_set_volume"));
    auto* s = static_cast<audio_session*>(session);
    if (!s) {
        noSession("audio_set_volume");
        return;
    }
    bridgeCall(s->handler, "audioSetVolume", Q_ARG(void*, s->session),
                              Q_ARG(float, volume));
}

namespace {

void invokeWithBytes(const char* name, const char* slot, void* session, const void* buffer, int buflen)
{
    auto* s = static_cast<audio_session*>(session);
    if (!s) {
        noSession(name);
        return;
    }
    bridgeCall(s->handler, slot, Q_ARG(void*, s->session),
                              Q_ARG(void*, const_cast<void*>(buffer)), Q_ARG(int, buflen));
}

} // namespace

void audio_set_metadata(void*, void* session, const void* buffer, int buflen)
{
    static LogBudget budget("mirror receiver, audio_set_metadata");
    if (budget.take())
        trace(QString::asprintf(" %s", "audio_set_metadata"));
    invokeWithBytes("audio_set_metadata", "audioSetMetadata", session, buffer, buflen);
}

void audio_set_coverart(void*, void* session, const void* buffer, int buflen)
{
    static LogBudget budget("mirror receiver, audio_set_coverart");
    if (budget.take())
        trace(QString::asprintf(" %s", "audio_set_coverart"));
    invokeWithBytes("audio_set_coverart", "audioSetCoverart", session, buffer, buflen);
}

void audio_remote_control_id(void*, const char*, const char*)
{
    trace(QString::asprintf(" %s", "audio_remote_control_id"));
}

void audio_set_progress(void*, void*, unsigned int, unsigned int, unsigned int)
{
    trace(QString::asprintf(" %s", "audio_set_progress"));
}
