/*
 * Forwards each audio slot to the sink given to init, and does nothing while there is none.
 * audioInit writes the sink's session through the caller's pointer, and the later slots hand that
 * value back to the sink. Buffers are first turned into byte arrays of their own, which the sink
 * may keep.
 */
#include "mirrorcallbackhandler.h"

#include "mirroraudiohandler.h"

namespace {

QByteArray copyOf(const void* buffer, int length)
{
    // QByteArray takes a negative length as zero-terminated text and would search for its end.
    if (!buffer || length <= 0)
        return QByteArray();
    return QByteArray(static_cast<const char*>(buffer), length);
}

} // namespace

MirrorCallbackHandler::MirrorCallbackHandler(QObject* parent) : QObject(parent) {}

void MirrorCallbackHandler::init(MirrorAudioHandler* sink)
{
    handler = sink;
}

void MirrorCallbackHandler::audioInit(void* session, int bits, int channels, int samplerate)
{
    // Without a sink the handle keeps the null from audio_init's calloc.
    if (handler && session)
        *static_cast<void**>(session) = handler->audioInit(bits, channels, samplerate);
}

void MirrorCallbackHandler::audioProcess(void* session, void* buffer, int buflen)
{
    if (handler)
        handler->audioProcess(session, copyOf(buffer, buflen));
}

void MirrorCallbackHandler::audioDestroy(void* session)
{
    if (handler)
        handler->audioDestroy(session);
}

void MirrorCallbackHandler::audioFlush(void* session)
{
    if (handler)
        handler->audioFlush(session);
}

void MirrorCallbackHandler::audioSetVolume(void* session, float volume)
{
    if (handler)
        handler->audioSetVolume(session, volume);
}

void MirrorCallbackHandler::audioSetMetadata(void* session, void* buffer, int buflen)
{
    if (handler)
        handler->audioSetMetadata(session, copyOf(buffer, buflen));
}

void MirrorCallbackHandler::audioSetCoverart(void* session, void* buffer, int buflen)
{
    if (handler)
        handler->audioSetCoverart(session, copyOf(buffer, buflen));
}
