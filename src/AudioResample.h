#ifndef AUDIORESAMPLE_H
#define AUDIORESAMPLE_H

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct AVFrame;
struct SwrContext;

// One side of a conversion: sample format, samples per block, rate, channel count and
// channel layout (a channel mask).
struct AudioResampleParams
{
    AVSampleFormat sampleFormat;
    int samples;
    int sampleRate;
    int channels;
    uint64_t channelLayout;
};

// Converts blocks of PCM from one format, rate and layout to another with swresample.
// Every convert() call converts exactly one input block (shorter input is padded with
// silence). Threads: used on one thread at a time.
class AudioResample
{
public:
    AudioResample(const AudioResampleParams& input, const AudioResampleParams& output);
    ~AudioResample();

    // Makes the context and the sample buffers: 0, or -1 (with a message on standard
    // error) on failure.
    int initSwrConfig();
    // Converts one block of length bytes (at most one input block). On success *out
    // points at the output planes, valid until the next call, and *outLength holds the
    // bytes of converted sound: 0, or -1 on failure. No data: 0 and both left as they are.
    int convert(const void* pcm, int length, uint8_t*** out, int* outLength);

private:
    AudioResample(const AudioResample&) = delete;
    AudioResample& operator=(const AudioResample&) = delete;

    AudioResampleParams inputParams;
    AudioResampleParams outputParams;
    uint8_t** sourceData;
    uint8_t** destinationData;
    SwrContext* context;
    int sourceLineSize;
    int destinationLineSize;
    int destinationCapacity;
};

// An audio frame with the four properties set and, for a sample count above 0, its
// buffer; null (with a message on standard error) on failure.
AVFrame* allocAudioFrame(AVSampleFormat format, uint64_t channelLayout, int sampleRate, int samples);

#endif // AUDIORESAMPLE_H
