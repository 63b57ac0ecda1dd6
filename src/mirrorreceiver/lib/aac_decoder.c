#include "aac_decoder.h"

#include <fdk-aac/aacdecoder_lib.h>

#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The library may write a whole frame of its own idea of the stream: decode into room
 * for the largest frame it can produce, then copy only what fits the caller's area. */
#define AAC_SCRATCH_SAMPLES (8 * 2048)

/* Reports of undecodable units written whole; later ones only at each power of two. */
#define AAC_FAILURES_REPORTED_WHOLE 5

typedef struct {
    HANDLE_AACDECODER handle;
    INT_PCM scratch[AAC_SCRATCH_SAMPLES];
} aac_decoder;

/* Units that did not decode in any decoder of the process. Every SETUP makes a new
 * decoder, so a count per decoder would let a sender that sets up again and again have
 * every unit reported. Decoders of several sessions count at once. */
static _Atomic uint64_t failures;

uint64_t AACDecoderFailureCount(void) { return atomic_load(&failures); }

/* A sender can send thousands of undecodable units a second, each of which would be a line
 * on standard output: only the first few are reported whole, later ones only at each power
 * of two, with the running count. One call writes the whole line, so that the lines of
 * decoders on other threads do not cut into it. */
static void report_failure(const char* what, unsigned code, int not_enough_bits)
{
    const uint64_t count = atomic_fetch_add(&failures, 1) + 1;
    if (count > AAC_FAILURES_REPORTED_WHOLE && (count & (count - 1)) != 0)
        return;
    const char* prefix = not_enough_bits ? "not enough" : "";
    if (count <= AAC_FAILURES_REPORTED_WHOLE)
        printf("%s%s%x\n", prefix, what, code);
    else
        printf("%s%s%x (%llu undecodable units so far)\n", prefix, what, code, (unsigned long long)count);
}

void* AACDecoderInit(void)
{
    aac_decoder* decoder = calloc(1, sizeof(aac_decoder));
    if (!decoder)
        return NULL;
    decoder->handle = aacDecoder_Open(TT_MP4_RAW, 1);
    if (!decoder->handle) {
        printf("aacDecoder open faild!");
        free(decoder);
        return NULL;
    }
    UCHAR asc[4] = {0xF8, 0xE8, 0x50, 0x00};
    UCHAR* conf[1] = {asc};
    UINT conf_length = sizeof(asc);
    if (aacDecoder_ConfigRaw(decoder->handle, conf, &conf_length) != AAC_DEC_OK) {
        printf("Unable to set configRaw");
        aacDecoder_Close(decoder->handle);
        free(decoder);
        return NULL;
    }
    CStreamInfo* info = aacDecoder_GetStreamInfo(decoder->handle);
    if (!info) {
        printf("aacDecoder_GetStreamInfo failed!");
        aacDecoder_Close(decoder->handle);
        free(decoder);
        return NULL;
    }
    printf("stream info: channel = %d\tsample_rate = %d\tframe_size = %d\taot = %d\tbitrate = %d\n",
           info->channelConfig, info->aacSampleRate, info->aacSamplesPerFrame, info->aot, info->bitRate);
    fflush(stdout);
    return decoder;
}

int fdk_decode_audio(void* handle, const void* input, unsigned int input_length, void* pcm, int pcm_capacity,
                     int* pcm_length)
{
    aac_decoder* decoder = handle;
    *pcm_length = 0;
    if (!decoder || !input || !pcm)
        return 0;
    UCHAR* in[1] = {(UCHAR*)input};
    UINT size = input_length;
    UINT valid = input_length;
    AAC_DECODER_ERROR err = aacDecoder_Fill(decoder->handle, in, &size, &valid);
    if (err != AAC_DEC_OK) {
        report_failure("Fill failed: ", err, 0);
        return 0;
    }
    err = aacDecoder_DecodeFrame(decoder->handle, decoder->scratch, AAC_SCRATCH_SAMPLES, 0);
    if (err != AAC_DEC_OK) {
        report_failure("aacDecoder_DecodeFrame : 0x", err, err == AAC_DEC_NOT_ENOUGH_BITS);
        return 0;
    }
    /* Only a frame of the configured shape is PCM this receiver can play; anything else
     * (a stream that reconfigured itself in-band) is dropped rather than mis-sized. */
    CStreamInfo* info = aacDecoder_GetStreamInfo(decoder->handle);
    const int bytes = info ? info->frameSize * info->numChannels * (int)sizeof(INT_PCM) : 0;
    if (!info || info->numChannels != 2 || bytes != AAC_ELD_FRAME_BYTES || bytes > pcm_capacity) {
        report_failure("aacDecoder_DecodeFrame : 0x", (unsigned)AAC_DEC_UNKNOWN, 0);
        return 0;
    }
    memcpy(pcm, decoder->scratch, (size_t)bytes);
    *pcm_length = bytes;
    return (int)(input_length - valid);
}

int AACDecoderDecode(void* handle, const void* input, unsigned int input_length, void* pcm, int pcm_capacity,
                     int* pcm_length)
{
    return fdk_decode_audio(handle, input, input_length, pcm, pcm_capacity, pcm_length);
}

void AACDecoderDestroy(void* handle)
{
    aac_decoder* decoder = handle;
    if (!decoder)
        return;
    aacDecoder_Close(decoder->handle);
    free(decoder);
}
