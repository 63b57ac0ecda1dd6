/*
 * Lets sessions be named by opaque handles: audioInit returns the pointer of a new AudioOutput,
 * and the other operations look that handle up in the shared list before they use it.
 */
#include "audiocallbacks.h"

#include "audiooutput.h"

namespace MirrorAudio {

AudioCallbacks::AudioCallbacks(QObject* parent) : MirrorAudioHandler(parent) {}

// Releases the list only: each output belongs to its session, which deletes it.
AudioCallbacks::~AudioCallbacks() = default;

void* AudioCallbacks::audioInit(int bits, int channels, int samplerate)
{
    auto* output = new AudioOutput(nullptr);
    output->init(bits, channels, samplerate); // a refused format plays nothing, but exists
    output->start();
    QMutexLocker lock(&mutex);
    outputs.append(output);
    return output;
}

// Compares addresses without dereferencing session. The lock ends with the lookup, so using the
// result relies on each session's calls, audioDestroy included, coming from one thread.
AudioOutput* AudioCallbacks::live(void* session)
{
    QMutexLocker lock(&mutex);
    for (AudioOutput* output : outputs)
        if (output == session)
            return output;
    return nullptr;
}

void AudioCallbacks::audioProcess(void* session, const QByteArray& pcm)
{
    if (AudioOutput* output = live(session))
        output->output(pcm);
}

void AudioCallbacks::audioDestroy(void* session)
{
    // Removed under the lock but stopped outside it, so other sessions need not wait; a second
    // call finds no entry.
    AudioOutput* output = nullptr;
    {
        QMutexLocker lock(&mutex);
        const int index = outputs.indexOf(static_cast<AudioOutput*>(session));
        if (index < 0)
            return;
        output = outputs.takeAt(index);
    }
    output->stop();
    delete output;
}

void AudioCallbacks::audioFlush(void* session)
{
    if (AudioOutput* output = live(session))
        output->flush();
}

void AudioCallbacks::audioSetVolume(void* session, float volume)
{
    if (AudioOutput* output = live(session))
        output->setVolume(volume);
}

} // namespace MirrorAudio
