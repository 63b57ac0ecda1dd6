/*
 * Turns grabbed BGRA screen frames into H.264 access units with FFmpeg, and also holds an AAC
 * encoder and a gain routine for 16-bit PCM. On the video side, video_encoder_create() fixes the
 * sizes and allocates one reusable picture and packet; for each frame video_encoder_scale() fills
 * that picture and video_encoder_encode_picture() then encodes it. A frame of another size is
 * refused, so a changed source needs a new encoder. The audio side collects PCM in a FIFO, because
 * input blocks seldom match the 480-sample frame. Both create functions zero their state first,
 * which lets the matching free function clean up after a failure at any step.
 */
#include "desktop_encoder.h"

#include "QsLog.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_from_argb.h>

namespace {

const int kFitLong = 1920;
const int kFitShort = 1080;
// Every picture goes out in 8 slices, as with the 8 slice threads the encoder was first
// set up with (x264 makes one slice per slice thread); it now encodes them on the calling
// thread. Measured at 1920 x 1080 on a shared 8-core machine (bench/README.md,
// video_pipeline_bench): the encode took about 17 ms of CPU per frame with 8 slice threads,
// much of it in waking, waiting and splitting work, and 10-13 ms with one thread; the
// parameter sets are the same, and grab-to-sent latency did not grow, because the faster
// colour conversion pays for the longer encode.
const int kSlices = 8;
const int kEncoderThreads = 1;
const int kPictureAlign = 32;

const int kAudioBitRate = 192000;
const int kAudioSampleRate = 44100;
const int kAudioChannels = 2;
const int kAudioFrameSamples = 480;

// YUV 4:2:0 halves the chroma planes in both directions, so the picture sides must be even. 803
// becomes 804, and 804 stays 804.
int roundUpEven(int v)
{
    return (v + 1) & ~1;
}

} // namespace

void video_encoder_output_size(int sourceWidth, int sourceHeight, int requestedWidth,
                               int requestedHeight, int* outputWidth, int* outputHeight)
{
    int w = requestedWidth;
    int h = requestedHeight;
    // The test is on the pixel count, not on either side: 2000 x 1000 is 2,000,000 pixels, below
    // the limit of 2,073,600, so it keeps the requested size although it is wider than 1920. Above
    // the limit the requested size is ignored. The 64-bit product keeps large sides from
    // overflowing.
    if (int64_t(sourceWidth) * sourceHeight > int64_t(kFitLong) * kFitShort) {
        float sx, sy;
        if (sourceWidth > sourceHeight) {
            sx = float(sourceWidth) / kFitLong;
            sy = float(sourceHeight) / kFitShort;
        } else {
            sx = float(sourceWidth) / kFitShort;
            sy = float(sourceHeight) / kFitLong;
        }
        // Dividing both sides by the larger ratio makes the tighter side fit and keeps the shape.
        // For 3440 x 1440 the ratios are about 1.79 and 1.33; dividing by 1.79 gives 1920 x 803,
        // which leaves as 1920 x 804.
        const float s = std::max(sx, sy);
        h = int(sourceHeight / s);
        w = int(sourceWidth / s);
    }
    *outputWidth = roundUpEven(w);
    *outputHeight = roundUpEven(h);
}

desktop_video_encoder_t* video_encoder_create(int sourceWidth, int sourceHeight,
                                              int requestedWidth, int requestedHeight,
                                              int bitRate, int fps, int keyframeInterval,
                                              int /*unused*/, float qblur, float qcompress,
                                              float maxRateFactor, float bufferFactor)
{
    // Refused before anything is allocated; fps also becomes the denominator of the time base
    // below, so it must not be zero.
    if (sourceWidth <= 0 || sourceHeight <= 0 || requestedWidth <= 0 || requestedHeight <= 0
        || fps <= 0) {
        QLOG_DEBUG() << "video encoder: no encoder for the size" << sourceWidth << "x"
                     << sourceHeight << "at" << fps << "fps";
        return nullptr;
    }
    // Zeroed memory matters: every failure below calls video_encoder_free(), which must find null
    // in each pointer that has not been set yet.
    auto* enc = static_cast<desktop_video_encoder_t*>(std::calloc(1, sizeof(desktop_video_encoder_t)));
    if (!enc)
        return nullptr;
    enc->sourceWidth = sourceWidth;
    enc->sourceHeight = sourceHeight;
    video_encoder_output_size(sourceWidth, sourceHeight, requestedWidth, requestedHeight,
                              &enc->outputWidth, &enc->outputHeight);
    QLOG_DEBUG() << "encoder video width:" << enc->outputWidth << ",height :" << enc->outputHeight;

    // Our own log says what went wrong; FFmpeg's lines would only go to standard error.
    av_log_set_level(AV_LOG_QUIET);

    enc->codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    QLOG_DEBUG() << "avcodec_find_encoder =" << static_cast<const void*>(enc->codec);
    if (!enc->codec) {
        QLOG_ERROR() << "video encoder: FFmpeg offers no H.264 encoder";
        video_encoder_free(enc);
        return nullptr;
    }
    AVCodecContext* c = avcodec_alloc_context3(enc->codec);
    enc->context = c;
    if (!c) {
        video_encoder_free(enc);
        return nullptr;
    }
    c->bit_rate = bitRate;
    c->width = enc->outputWidth;
    c->height = enc->outputHeight;
    QLOG_DEBUG() << "Code name is " << enc->codec->name << ",cpuCount is 8";
    c->flags2 |= AV_CODEC_FLAG2_FAST;
    c->thread_count = kEncoderThreads;
    c->slices = kSlices;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // One tick is one frame, which is why video_encoder_encode_picture() advances pts by exactly
    // 1.
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->gop_size = keyframeInterval;
    c->keyint_min = fps;
    c->qblur = qblur;
    c->qcompress = qcompress;
    c->rc_max_rate = int64_t(float(bitRate) * maxRateFactor);
    // Counted in bits: a bit rate of 4,000,000 with a factor of 0.5 gives 2,000,000 bits, half a
    // second of video at that rate. A smaller buffer holds single frames closer to the average
    // size.
    c->rc_buffer_size = int(float(bitRate) * bufferFactor);
    // B-frames refer to later pictures and would make the encoder hold frames back.
    c->max_b_frames = 0;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // The parameter sets go to the context's extradata instead of into the packets, so whoever
    // sends the stream has to take them from there.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->refs = 1;

    // avcodec_open2() removes the entries it recognises and leaves the others in the dictionary,
    // so the dictionary has to be freed whether or not opening succeeded.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    const int opened = avcodec_open2(c, enc->codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        QLOG_ERROR() << "video encoder: cannot open" << enc->codec->name << "at"
                     << enc->outputWidth << "x" << enc->outputHeight << "error" << opened;
        video_encoder_free(enc);
        return nullptr;
    }

    // The picture owns its planes through a reference-counted buffer: handing the encoder
    // a picture without one makes FFmpeg copy every frame (3 MB at 1920 x 1080) into a
    // freshly allocated buffer before encoding it.
    enc->picture = av_frame_alloc();
    if (enc->picture) {
        enc->picture->format = AV_PIX_FMT_YUV420P;
        enc->picture->width = enc->outputWidth;
        enc->picture->height = enc->outputHeight;
        enc->picture->pts = 0;
        if (av_frame_get_buffer(enc->picture, kPictureAlign) == 0)
            enc->pictureBuffer = enc->picture->data[0];
    }
    enc->packet = av_packet_alloc();
    enc->outputBuffer = static_cast<uint8_t*>(std::malloc(kVideoEncoderOutputCapacity));
    // The allocations above are checked together; a failed av_frame_get_buffer() shows here as a
    // null pictureBuffer.
    if (!enc->picture || !enc->pictureBuffer || !enc->packet || !enc->outputBuffer) {
        QLOG_ERROR() << "video encoder: out of memory";
        video_encoder_free(enc);
        return nullptr;
    }

    // Made for equal sizes too, although video_encoder_scale() then converts with libyuv and
    // leaves the scaler idle.
    enc->scaler = sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_BGRA, enc->outputWidth,
                                 enc->outputHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                 nullptr, nullptr);
    if (!enc->scaler) {
        QLOG_ERROR() << "video encoder: cannot convert" << sourceWidth << "x" << sourceHeight
                     << "to" << enc->outputWidth << "x" << enc->outputHeight;
        video_encoder_free(enc);
        return nullptr;
    }
    return enc;
}

// Fills the encoder's own picture and encodes nothing. Both roads read the same byte order:
// libyuv's ARGB names a little-endian 32-bit word, which lies in memory as B, G, R, A, as
// AV_PIX_FMT_BGRA does.
int video_encoder_scale(desktop_video_encoder_t* encoder, const AVFrame* frame)
{
    // The line distance must cover a full row, 7680 bytes for a width of 1920. This also turns
    // away bottom-up frames, whose line distance is negative.
    if (!encoder || !frame || !frame->data[0] || frame->width != encoder->sourceWidth
        || frame->height != encoder->sourceHeight
        || frame->linesize[0] < encoder->sourceWidth * 4)
        return -1;
    // The encoder copies each picture as it takes it, so the planes are normally ours
    // alone again; should anything still hold them, writing goes to fresh planes.
    if (av_frame_make_writable(encoder->picture) < 0)
        return -1;
    // Making the picture writable can replace its planes, so the stored pointer is taken again.
    encoder->pictureBuffer = encoder->picture->data[0];
    AVFrame* const picture = encoder->picture;
    // Lines are read at the frame's own distance: compositor buffers can be wider than
    // width x 4 bytes.
    if (encoder->outputWidth == encoder->sourceWidth
        && encoder->outputHeight == encoder->sourceHeight) {
        // Colour conversion only (BT.601, limited range, as the scaler does): libyuv's
        // SIMD rows take about a sixth of the scaler's time at 1920 x 1080.
        return libyuv::ARGBToI420(frame->data[0], frame->linesize[0], picture->data[0],
                                  picture->linesize[0], picture->data[1], picture->linesize[1],
                                  picture->data[2], picture->linesize[2], encoder->sourceWidth,
                                  encoder->sourceHeight) == 0
            ? 0 : -1;
    }
    // Packed pixels occupy only the first plane; the other entries stay empty.
    const uint8_t* const planes[4] = {frame->data[0], nullptr, nullptr, nullptr};
    const int strides[4] = {frame->linesize[0], 0, 0, 0};
    sws_scale(encoder->scaler, planes, strides, 0, encoder->sourceHeight, picture->data,
              picture->linesize);
    return 0;
}

// Encodes whatever the picture holds, so video_encoder_scale() must have succeeded at least once
// before. Calling it again without a new frame encodes the same picture under the next pts.
int video_encoder_encode_picture(desktop_video_encoder_t* encoder, unsigned char* out, int* size)
{
    if (!encoder || !out || !size)
        return -1;
    const int capacity = *size;
    *size = 0;
    // Moves on before sending, so the first frame has pts 1 and a repeated picture still gets a
    // new, rising timestamp.
    encoder->picture->pts += 1;
    int result = avcodec_send_frame(encoder->context, encoder->picture);
    if (result < 0)
        return -1;
    result = avcodec_receive_packet(encoder->context, encoder->packet);
    // The encoder wants more input before it gives a packet. This counts as success with *size at
    // 0, so callers must look at the size as well as the result.
    if (result == AVERROR(EAGAIN))
        return 0;
    if (result < 0)
        return -1;
    if (capacity < encoder->packet->size) {
        std::printf("Frame too large for buffer (size: %d needed: %d)\n", capacity,
                    encoder->packet->size);
        std::fflush(stdout);
    } else {
        std::memcpy(out, encoder->packet->data, encoder->packet->size);
        *size = encoder->packet->size;
    }
    // The packet is reused for the next frame, so its data is released here, also when it did not
    // fit.
    av_packet_unref(encoder->packet);
    return 0;
}

int video_encoder_encode(desktop_video_encoder_t* encoder, const AVFrame* frame,
                         unsigned char* out, int* size)
{
    // A negative capacity counts as 0, so no packet fits. A null size is refused later, by
    // video_encoder_encode_picture().
    if (size)
        *size = *size < 0 ? 0 : *size;
    if (video_encoder_scale(encoder, frame) < 0) {
        if (size)
            *size = 0;
        return -1;
    }
    return video_encoder_encode_picture(encoder, out, size);
}

void video_encoder_free(desktop_video_encoder_t* encoder)
{
    if (!encoder)
        return;
    sws_freeContext(encoder->scaler);
    avcodec_free_context(&encoder->context);
    av_frame_free(&encoder->picture); // also its planes (the picture buffer)
    av_packet_free(&encoder->packet);
    std::free(encoder->outputBuffer);
    std::free(encoder);
}

desktop_audio_encoder_t* audio_encoder_create()
{
    auto* st = static_cast<desktop_audio_encoder_t*>(std::calloc(1, sizeof(desktop_audio_encoder_t)));
    if (!st)
        return nullptr;
    st->codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    st->context = st->codec ? avcodec_alloc_context3(st->codec) : nullptr;
    if (!st->context) {
        QLOG_ERROR() << "audio encoder: FFmpeg offers no AAC encoder";
        audio_encoder_free(st);
        return nullptr;
    }
    AVCodecContext* c = st->context;
    c->bit_rate = kAudioBitRate;
    c->sample_rate = kAudioSampleRate;
    av_channel_layout_default(&c->ch_layout, kAudioChannels);
    c->frame_size = kAudioFrameSamples;
    // Interleaved 16-bit samples match the PCM input without conversion; an AAC encoder that does
    // not take this format fails to open.
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    c->profile = FF_PROFILE_AAC_ELD;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(c, st->codec, nullptr);
    // The level holds for the whole process: video_encoder_create() sets it to quiet, and
    // whichever of the two ran last decides.
    av_log_set_level(AV_LOG_WARNING);
    // An encoder that opens but picks its own frame length does not make AAC-ELD at 480
    // samples, whatever profile it was given.
    if (opened < 0 || c->frame_size != kAudioFrameSamples) {
        QLOG_ERROR() << "audio encoder:" << st->codec->name
                     << "cannot encode AAC-ELD from 16-bit PCM at 480 samples per frame";
        audio_encoder_free(st);
        return nullptr;
    }
    st->frame = av_frame_alloc();
    st->packet = av_packet_alloc();
    // 480 samples x 2 channels x 2 bytes make 1920 bytes.
    st->sampleBufferSize = av_samples_get_buffer_size(nullptr, kAudioChannels, kAudioFrameSamples,
                                                      AV_SAMPLE_FMT_S16, 0);
    st->sampleBuffer = st->sampleBufferSize > 0
        ? static_cast<uint8_t*>(av_malloc(st->sampleBufferSize)) : nullptr;
    st->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, kAudioChannels, 2 * kAudioFrameSamples);
    if (!st->frame || !st->packet || !st->sampleBuffer || !st->fifo) {
        audio_encoder_free(st);
        return nullptr;
    }
    st->frame->nb_samples = kAudioFrameSamples;
    st->frame->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_copy(&st->frame->ch_layout, &c->ch_layout);
    // The frame only points at sampleBuffer and does not own it. Refilling the buffer therefore
    // refills the frame, and audio_encoder_free() has to free the buffer separately.
    if (avcodec_fill_audio_frame(st->frame, kAudioChannels, AV_SAMPLE_FMT_S16, st->sampleBuffer,
                                 st->sampleBufferSize, 0) < 0) {
        qDebug() << "failed fill audio frame";
        audio_encoder_free(st);
        return nullptr;
    }
    return st;
}

// Samples short of a whole frame wait in the FIFO for the next call: 4096 bytes are 1024 samples
// per channel, of which 960 are encoded as two frames and 64 stay.
int audio_encoder_encode(desktop_audio_encoder_t* state, const unsigned char* pcm, int length,
                         unsigned char* out, int* outLength, int, int)
{
    if (!state || !pcm || !out || !outLength || length < 1)
        return -1;
    // Read once up front, because *outLength is overwritten with a packet's size inside the loop
    // and later packets must still be measured against the real capacity.
    const int capacity = *outLength;
    const int bytesPerFrame = kAudioChannels * 2;
    // Rounds down, so up to three trailing bytes of an incomplete stereo sample are dropped, not
    // kept for the next call.
    const int samples = length / bytesPerFrame;
    void* input[1] = {const_cast<unsigned char*>(pcm)};
    // The FIFO grows when the input exceeds its initial room of 960 samples.
    if (av_audio_fifo_write(state->fifo, input, samples) < samples)
        return -1;
    while (av_audio_fifo_size(state->fifo) >= kAudioFrameSamples) {
        void* planes[1] = {state->sampleBuffer};
        av_audio_fifo_read(state->fifo, planes, kAudioFrameSamples);
        // The frame has no reference-counted buffer, so FFmpeg copies the samples if it needs to
        // keep them, and sampleBuffer can be refilled in the next round.
        if (avcodec_send_frame(state->context, state->frame) < 0)
            return -1;
        const int got = avcodec_receive_packet(state->context, state->packet) == 0;
        qDebug() << "lllllllllllll" << got << state->sampleBufferSize;
        if (got) {
            if (state->packet->size <= capacity) {
                std::memcpy(out, state->packet->data, state->packet->size);
                *outLength = state->packet->size;
            }
            av_packet_unref(state->packet);
        }
    }
    return 0;
}

void audio_encoder_free(desktop_audio_encoder_t* state)
{
    if (!state)
        return;
    avcodec_free_context(&state->context);
    av_frame_free(&state->frame);
    av_packet_free(&state->packet);
    if (state->fifo)
        av_audio_fifo_free(state->fifo);
    av_free(state->sampleBuffer);
    std::free(state);
}

// Works in place; the last byte of an odd length is left as it was.
int pcm_apply_gain(unsigned char* bytes, int length, double gainDb)
{
    if (!bytes || length < 2)
        return 0;
    const int samples = length / 2;
    // Decibels of amplitude: 20 dB multiplies by 10, -20 dB by 0.1, and 0 dB leaves the samples
    // unchanged.
    const double factor = std::pow(10.0, gainDb / 20.0);
    for (int i = 0; i < samples; ++i) {
        unsigned char* p = bytes + 2 * i;
        // Built byte by byte, low byte first, so neither the host's byte order nor the buffer's
        // alignment matters.
        const int16_t sample = int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8);
        // Clamping before narrowing keeps loud samples from wrapping to the opposite sign: 20000
        // at 6 dB becomes about 39905 and is stored as 32767.
        const long scaled = std::clamp(std::lround(sample * factor), -32768L, 32767L);
        const uint16_t stored = uint16_t(int16_t(scaled));
        p[0] = uint8_t(stored & 0xff);
        p[1] = uint8_t(stored >> 8);
    }
    return samples;
}
