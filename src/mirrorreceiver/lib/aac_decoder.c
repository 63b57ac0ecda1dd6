#include "aac_decoder.h"

#include <fdk-aac/aacdecoder_lib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The library may write a whole frame of its own idea of the stream: decode into room
 * for the largest frame it can produce, then copy only what fits the caller's area. */
#define AAC_SCRATCH_SAMPLES (8 * 2048)

typedef struct {
    HANDLE_AACDECODER handle;
    INT_PCM scratch[AAC_SCRATCH_SAMPLES];
} aac_decoder;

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
        printf("Fill failed: %x\n", err);
        return 0;
    }
    err = aacDecoder_DecodeFrame(decoder->handle, decoder->scratch, AAC_SCRATCH_SAMPLES, 0);
    if (err != AAC_DEC_OK) {
        if (err == AAC_DEC_NOT_ENOUGH_BITS)
            printf("not enough");
        printf("aacDecoder_DecodeFrame : 0x%x\n", err);
        return 0;
    }
    /* Only a frame of the configured shape is PCM this receiver can play; anything else
     * (a stream that reconfigured itself in-band) is dropped rather than mis-sized. */
    CStreamInfo* info = aacDecoder_GetStreamInfo(decoder->handle);
    const int bytes = info ? info->frameSize * info->numChannels * (int)sizeof(INT_PCM) : 0;
    if (!info || info->numChannels != 2 || bytes != AAC_ELD_FRAME_BYTES || bytes > pcm_capacity) {
        printf("aacDecoder_DecodeFrame : 0x%x\n", (unsigned)AAC_DEC_UNKNOWN);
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
