/*
 * Resamples PCM block by block through swresample, using buffers the object owns. initSwrConfig()
 * is called once before convert(): it configures the context, then sizes a source buffer for one
 * input block and a destination buffer for its converted length. convert() copies into the first,
 * grows the second when needed and hands out a pointer to it, so callers must not free the result.
 * A setup that fails partway leaves null pointers, which convert() rejects.
 */
#include "AudioResample.h"

#include <QDebug>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Counts the channels in a mask: 0x3 (front left and right) gives 2, an invalid mask such as 0
// gives 0.
int layoutChannels(uint64_t mask)
{
    AVChannelLayout layout;
    if (av_channel_layout_from_mask(&layout, mask) < 0)
        return 0;
    const int channels = layout.nb_channels;
    av_channel_layout_uninit(&layout);
    return channels;
}

// One allocation holds the samples of all planes and starts at plane 0, so freeing that entry and
// then the pointer array releases everything. Both end up null.
void freeSamples(uint8_t*** data)
{
    if (*data)
        av_freep(&(*data)[0]);
    av_freep(data);
}

} // namespace

AudioResample::AudioResample(const AudioResampleParams& input, const AudioResampleParams& output)
    : inputParams(input)
    , outputParams(output)
    , sourceData(nullptr)
    , destinationData(nullptr)
    , context(nullptr)
    , sourceLineSize(0)
    , destinationLineSize(0)
    , destinationCapacity(0)
{
}

AudioResample::~AudioResample()
{
    freeSamples(&sourceData);
    freeSamples(&destinationData);
    swr_free(&context);
    printf("AudioResample destory\n");
}

int AudioResample::initSwrConfig()
{
    context = swr_alloc();
    if (!context) {
        fprintf(stderr, "Could not allocate resampler context\n");
        return -1;
    }
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_from_mask(&inLayout, inputParams.channelLayout);
    av_channel_layout_from_mask(&outLayout, outputParams.channelLayout);
    av_opt_set_chlayout(context, "in_chlayout", &inLayout, 0);
    av_opt_set_int(context, "in_sample_rate", inputParams.sampleRate, 0);
    av_opt_set_sample_fmt(context, "in_sample_fmt", inputParams.sampleFormat, 0);
    av_opt_set_chlayout(context, "out_chlayout", &outLayout, 0);
    av_opt_set_int(context, "out_sample_rate", outputParams.sampleRate, 0);
    av_opt_set_sample_fmt(context, "out_sample_fmt", outputParams.sampleFormat, 0);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (swr_init(context) < 0) {
        fprintf(stderr, "Failed to initialize the resampling context\n");
        qDebug() << "Failed to initialize the resampling context";
        return -1;
    }

    // The caller's channel counts are replaced by those of the masks, so the buffers agree with
    // the context.
    inputParams.channels = layoutChannels(inputParams.channelLayout);
    if (av_samples_alloc_array_and_samples(&sourceData, &sourceLineSize, inputParams.channels, inputParams.samples,
                                           inputParams.sampleFormat, 0)
        < 0) {
        fprintf(stderr, "Could not allocate source samples\n");
        return -1;
    }

    // Rounds up so that a fraction of a sample still has room: 1024 samples from 48000 to 44100 Hz
    // are 940.8, so 941.
    outputParams.samples = static_cast<int>(
        av_rescale_rnd(inputParams.samples, outputParams.sampleRate, inputParams.sampleRate, AV_ROUND_UP));
    destinationCapacity = outputParams.samples;
    outputParams.channels = layoutChannels(outputParams.channelLayout);
    if (av_samples_alloc_array_and_samples(&destinationData, &destinationLineSize, outputParams.channels,
                                           destinationCapacity, outputParams.sampleFormat, 0)
        < 0) {
        fprintf(stderr, "Could not allocate source samples\n");
        return -1;
    }
    return 0;
}

int AudioResample::convert(const void* pcm, int length, uint8_t*** out, int* outLength)
{
    if (!pcm || length <= 0)
        return 0;
    if (!context || !sourceData || !destinationData || length > sourceLineSize)
        return -1;
    // Zeroes what a short block leaves over: 1024 stereo 16-bit samples take 4096 bytes, so 3000
    // bytes are followed by 1096 zeros.
    memset(sourceData[0], 0, static_cast<size_t>(sourceLineSize));
    memcpy(sourceData[0], pcm, static_cast<size_t>(length));

    // Samples held in the resampler from earlier calls may come out too. With 16 held, (16 + 1024)
    // * 44100 / 48000 is 955.5, so room for 956 is wanted and the 941 of the setup no longer
    // suffice.
    const int wanted = static_cast<int>(av_rescale_rnd(swr_get_delay(context, inputParams.sampleRate) + inputParams.samples,
                                                       outputParams.sampleRate, inputParams.sampleRate, AV_ROUND_UP));
    if (wanted > destinationCapacity) {
        av_freep(&destinationData[0]);
        // Stays 0 if the allocation fails, so that the next call tries again.
        destinationCapacity = 0;
        if (av_samples_alloc(destinationData, &destinationLineSize, outputParams.channels, wanted,
                             outputParams.sampleFormat, 1)
            < 0)
            return -1;
        destinationCapacity = wanted;
    }

    const int converted = swr_convert(context, destinationData, wanted, const_cast<const uint8_t**>(sourceData),
                                      inputParams.samples);
    if (converted < 0) {
        fprintf(stderr, "Error while converting\n");
        return -1;
    }
    // The length is exact, without alignment padding: 941 stereo 16-bit samples give 3764 bytes.
    int lineSize = 0;
    *outLength = av_samples_get_buffer_size(&lineSize, outputParams.channels, converted,
                                            outputParams.sampleFormat, 1);
    *out = destinationData;
    return 0;
}

// The caller owns the frame and releases it with av_frame_free().
AVFrame* allocAudioFrame(AVSampleFormat format, uint64_t channelLayout, int sampleRate, int samples)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        fprintf(stderr, "Error allocating an audio frame\n");
        return nullptr;
    }
    // The buffer's size follows from format, layout and sample count, so these are set before
    // av_frame_get_buffer().
    frame->format = format;
    av_channel_layout_from_mask(&frame->ch_layout, channelLayout);
    frame->sample_rate = sampleRate;
    frame->nb_samples = samples;
    if (samples) {
        if (av_frame_get_buffer(frame, 0) < 0) {
            fprintf(stderr, "Error allocating an audio buffer\n");
            av_frame_free(&frame);
            return nullptr;
        }
    }
    return frame;
}
