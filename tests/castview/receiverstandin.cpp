/*
 * Implements the receiver's entry points and the audio sink without network or sound, recording
 * calls in static fields a test can read. Init allocates the handle that Start and Stop take and
 * UnInit frees. Nothing here resets the counters, so a test sharing the process with others should
 * compare against values it read beforehand.
 */
#include "receiverstandin.h"

#include "audiocallbacks.h"
#include "mirrorreceiverservice.h"

std::atomic_int ReceiverStandIn::inits{0};
std::atomic_int ReceiverStandIn::starts{0};
std::atomic_int ReceiverStandIn::stops{0};
std::atomic_int ReceiverStandIn::audioSinks{0};
void* ReceiverStandIn::lastOwner = nullptr;
bool ReceiverStandIn::lastCloseCallbackSet = false;
bool ReceiverStandIn::lastAudioSinkSet = false;

struct MirrorReceiverService
{
    void* owner;
};

MirrorReceiverService* MirrorReceiverServiceInit(void* owner, void (*close_callback)(void*, char*),
                                                 MirrorAudioHandler* audio_handler)
{
    ++ReceiverStandIn::inits;
    ReceiverStandIn::lastOwner = owner;
    ReceiverStandIn::lastCloseCallbackSet = close_callback != nullptr;
    ReceiverStandIn::lastAudioSinkSet = audio_handler != nullptr;
    return new MirrorReceiverService{owner};
}

int MirrorReceiverServiceStart(MirrorReceiverService* service)
{
    // A null handle is not counted, yet the result is still 0, as for a real one.
    if (service)
        ++ReceiverStandIn::starts;
    return 0;
}

int MirrorReceiverServiceStop(MirrorReceiverService* service)
{
    if (service)
        ++ReceiverStandIn::stops;
    return 0;
}

void MirrorReceiverServiceUnInit(MirrorReceiverService* service)
{
    delete service;
}

long MirrorReceiverServiceisRunning(MirrorReceiverService*)
{
    // Stays 0 even after a Start, so the counters are what tell whether one was called.
    return 0;
}

namespace MirrorAudio {

AudioCallbacks::AudioCallbacks(QObject* parent) : MirrorAudioHandler(parent)
{
    ++ReceiverStandIn::audioSinks;
}
AudioCallbacks::~AudioCallbacks()
{
    // Makes this a count of live sinks: two constructed and one destroyed leaves 1.
    --ReceiverStandIn::audioSinks;
}
void* AudioCallbacks::audioInit(int, int, int) { return nullptr; }
void AudioCallbacks::audioProcess(void*, const QByteArray&) {}
void AudioCallbacks::audioDestroy(void*) {}
void AudioCallbacks::audioFlush(void*) {}
void AudioCallbacks::audioSetVolume(void*, float) {}

} // namespace MirrorAudio
