#ifndef MSR_AAC_DECODER_H
#define MSR_AAC_DECODER_H

/* AAC-ELD decoding for the jitter buffer (libfdk-aac): raw access units of 44100 Hz
 * stereo with 480-sample frames, configured with the AudioSpecificConfig F8 E8 50 00.
 * One access unit gives 1920 bytes of signed 16-bit little-endian interleaved PCM.
 *
 * Undecodable units are reported on standard output, the first five whole and later ones
 * only at each power of two of their count in the whole process.
 *
 * Threads: one decoder is used by one thread at a time; decoders on different threads
 * may decode at once. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AAC_ELD_FRAME_BYTES 1920

/* The decoder handle, or null (with a message) when it cannot be opened. */
void* AACDecoderInit(void);
/* Decodes one access unit into pcm (at most pcm_capacity bytes); *pcm_length is 1920 on
 * success and 0 on failure. Returns the input bytes consumed (0 on failure). */
int AACDecoderDecode(void* handle, const void* input, unsigned int input_length, void* pcm, int pcm_capacity,
                     int* pcm_length);
void AACDecoderDestroy(void* handle);
/* Units that did not decode, in every decoder since the process started. */
uint64_t AACDecoderFailureCount(void);

/* The decoding itself, behind AACDecoderDecode. */
int fdk_decode_audio(void* handle, const void* input, unsigned int input_length, void* pcm, int pcm_capacity,
                     int* pcm_length);

#ifdef __cplusplus
}
#endif

#endif
