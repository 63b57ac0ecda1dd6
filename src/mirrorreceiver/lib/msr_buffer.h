#ifndef MSR_BUFFER_H
#define MSR_BUFFER_H

/* The jitter buffer of one RTP audio session: a window of 32 packets indexed by the
 * 16-bit RTP sequence number. A packet is decoded to PCM when it is queued; PCM is taken
 * out strictly in sequence order, a missing packet either waited for (resends) or
 * replaced by one frame of silence.
 *
 * Threads: used only by its session's thread (the stop path flushes it after that thread
 * has ended); no lock. */

#ifdef __cplusplus
extern "C" {
#endif

#define MSR_BUFFER_SLOTS 32
#define MSR_BUFFER_PCM_AREA 2048
#define MSR_BUFFER_MAX_PACKET 32768
#define MSR_RTP_HEADER_SIZE 12

/* Decoder type of AAC-ELD (44100 Hz stereo, 480-sample frames). */
#define MSR_DECODER_AAC_ELD 2

/* How a buffer decodes a payload into an entry's PCM area. decode writes at most
 * pcm_capacity bytes, sets *pcm_length (0 on failure) and returns the input bytes used.
 * frame_bytes is the length of one decoded frame: a missing packet is played as that
 * many bytes of silence. */
typedef struct msr_decoder_hooks {
    void* handle;
    void* (*init)(void);
    int (*decode)(void* handle, const void* input, unsigned int input_length, void* pcm, int pcm_capacity,
                  int* pcm_length);
    void (*destroy)(void* handle);
    int type;
    int frame_bytes;
} msr_decoder_hooks;

typedef struct msr_buffer_s msr_buffer;

typedef void (*msr_buffer_resend_cb_t)(void* user_data, unsigned short first, unsigned short count);

/* The decoder hooks of a type: AAC-ELD for 2, none (null) for the others. */
const msr_decoder_hooks* msr_buffer_decoder_hooks(int type);

/* Type 2 decodes AAC-ELD; other types carry no PCM. Null when memory cannot be had. */
msr_buffer* msr_buffer_init(int type);
/* A buffer decoding with hooks (copied; init is called here). Null hooks: no decoder. */
msr_buffer* msr_buffer_init_with_decoder(const msr_decoder_hooks* hooks);
void msr_buffer_destroy(msr_buffer* buffer);

/* -1: length outside 12..32768; 0: dropped (late or duplicate); 1: queued. */
int msr_buffer_queue(msr_buffer* buffer, const unsigned char* packet, unsigned short length, int use_seqnum);
/* The next PCM in sequence order, or null when nothing can be taken out now. */
const void* msr_buffer_dequeue(msr_buffer* buffer, int* length, int no_resend);
void msr_buffer_handle_resends(msr_buffer* buffer, msr_buffer_resend_cb_t resend_cb, void* user_data);
/* next_seq outside 0..65535 empties the buffer; otherwise the next packet expected is
 * next_seq. */
void msr_buffer_flush(msr_buffer* buffer, int next_seq);

/* The first sequence number still to be taken out (the TCP mode queues under it). */
unsigned short msr_buffer_first_seqnum(const msr_buffer* buffer);

/* Distance from b to a in 16-bit sequence arithmetic: negative when a is before b. */
int msr_seqnum_cmp(unsigned short a, unsigned short b);

#ifdef __cplusplus
}
#endif

#endif
