/*
 * Turns RTP packets that arrive late, twice or out of order into PCM blocks in sequence order.
 * Queueing decodes a packet at once into the slot given by its sequence number modulo
 * MSR_BUFFER_SLOTS; dequeueing takes the slot at first_seqnum and moves that number on by one. The
 * window from first_seqnum to last_seqnum is the state shared by queueing, dequeueing, flushing
 * and resend requests. Nothing here locks, so callers must keep calls on one buffer from
 * overlapping.
 */
#include "msr_buffer.h"

#include "aac_decoder.h"

#include <assert.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    int available;
    unsigned char flags;
    unsigned char type;
    unsigned short seqnum;
    uint32_t timestamp;
    uint32_t ssrc;
    int audio_buffer_size;
    int audio_buffer_len;
    unsigned char* audio_buffer;
} msr_buffer_entry;

/* While is_empty is set, first_seqnum and last_seqnum have no meaning and the next queued packet
   defines both. Once drained, the buffer instead has last_seqnum one behind first_seqnum with
   is_empty still 0, so a late packet can still be recognised. */
struct msr_buffer_s {
    /* Key storage of encrypted streams: nothing sets it, payloads are decoded as they
     * arrive. */
    unsigned char aes_key[16];
    unsigned char aes_iv[16];
    int encrypted;

    msr_decoder_hooks* decoder;

    int is_empty;
    unsigned short first_seqnum;
    unsigned short last_seqnum;
    msr_buffer_entry entries[MSR_BUFFER_SLOTS];

    /* All slots share this single allocation; each audio_buffer points into it and must not be
       freed on its own. */
    int buffer_size;
    unsigned char* pcm_block;

    unsigned char work[MSR_BUFFER_MAX_PACKET];
};

int msr_seqnum_cmp(unsigned short a, unsigned short b)
{
    /* The difference is taken modulo 65536 and read as signed, so order survives the wrap: 2
       against 65534 gives 4, meaning 2 is newer. This holds only for numbers less than 32768
       apart. */
    return (int16_t)(uint16_t)(a - b);
}

static uint32_t read_be32(const unsigned char* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* The leading NULL is the handle; each buffer copies this shared table and stores its own decoder
   handle in the copy. */
static const msr_decoder_hooks aac_eld_hooks = {
    NULL, AACDecoderInit, AACDecoderDecode, AACDecoderDestroy, MSR_DECODER_AAC_ELD, AAC_ELD_FRAME_BYTES,
};

const msr_decoder_hooks* msr_buffer_decoder_hooks(int type)
{
    return type == MSR_DECODER_AAC_ELD ? &aac_eld_hooks : NULL;
}

msr_buffer* msr_buffer_init(int type)
{
    return msr_buffer_init_with_decoder(msr_buffer_decoder_hooks(type));
}

/* Returns NULL only when the buffer or its PCM block cannot be allocated. Without a working
   decoder the buffer still keeps order, but arrived packets come out with length 0. */
msr_buffer* msr_buffer_init_with_decoder(const msr_decoder_hooks* hooks)
{
    msr_buffer* buffer = calloc(1, sizeof(msr_buffer));
    if (!buffer)
        return NULL;
    buffer->buffer_size = MSR_BUFFER_SLOTS * MSR_BUFFER_PCM_AREA;
    buffer->pcm_block = calloc(1, (size_t)buffer->buffer_size);
    if (!buffer->pcm_block) {
        free(buffer);
        return NULL;
    }
    for (int i = 0; i < MSR_BUFFER_SLOTS; i++) {
        buffer->entries[i].audio_buffer_size = MSR_BUFFER_PCM_AREA;
        buffer->entries[i].audio_buffer = buffer->pcm_block + i * MSR_BUFFER_PCM_AREA;
    }
    if (hooks) {
        buffer->decoder = malloc(sizeof(msr_decoder_hooks));
        if (buffer->decoder) {
            *buffer->decoder = *hooks;
            buffer->decoder->handle = hooks->init ? hooks->init() : NULL;
            /* A decoder that could not be opened leaves the buffer without one. */
            if (!buffer->decoder->handle) {
                free(buffer->decoder);
                buffer->decoder = NULL;
            }
        }
    }
    buffer->is_empty = 1;
    return buffer;
}

void msr_buffer_destroy(msr_buffer* buffer)
{
    if (!buffer)
        return;
    if (buffer->decoder) {
        /* The handle must be closed before the hooks holding it are freed. */
        if (buffer->decoder->destroy)
            buffer->decoder->destroy(buffer->decoder->handle);
        free(buffer->decoder);
    }
    free(buffer->pcm_block);
    free(buffer);
}

/* Drops everything queued. A next_seq within 0..65535 becomes the next number due: 100 gives first
   100 and last 99, a drained window. Other values, such as -1, let the next packet choose the
   start. */
void msr_buffer_flush(msr_buffer* buffer, int next_seq)
{
    assert(buffer);
    for (int i = 0; i < MSR_BUFFER_SLOTS; i++) {
        buffer->entries[i].available = 0;
        buffer->entries[i].audio_buffer_len = 0;
    }
    if (next_seq < 0 || next_seq > 0xffff) {
        buffer->is_empty = 1;
    } else {
        buffer->first_seqnum = (unsigned short)next_seq;
        buffer->last_seqnum = (unsigned short)(next_seq - 1);
    }
}

/* Returns 1 when stored, 0 when late or duplicate, -1 when the size is unusable. With use_seqnum 0
   the packet takes the number currently due, whatever its header says. */
int msr_buffer_queue(msr_buffer* buffer, const unsigned char* packet, unsigned short length, int use_seqnum)
{
    assert(buffer);
    if (!packet || length < MSR_RTP_HEADER_SIZE || length > MSR_BUFFER_MAX_PACKET)
        return -1;

    unsigned short seqnum = use_seqnum ? (unsigned short)(packet[2] << 8 | packet[3]) : buffer->first_seqnum;

    if (!buffer->is_empty && msr_seqnum_cmp(seqnum, buffer->first_seqnum) < 0)
        return 0; /* too late: its turn has passed */

    /* A packet beyond the window would land on slots still in use, so the backlog is dropped and
       the window restarts at this packet. */
    if (msr_seqnum_cmp(seqnum, (unsigned short)(buffer->first_seqnum + MSR_BUFFER_SLOTS)) >= 0)
        msr_buffer_flush(buffer, seqnum);

    msr_buffer_entry* entry = &buffer->entries[seqnum % MSR_BUFFER_SLOTS];
    if (entry->available && entry->seqnum == seqnum)
        return 0; /* duplicate */

    entry->flags = packet[0];
    entry->type = packet[1];
    entry->seqnum = seqnum;
    entry->timestamp = read_be32(packet + 4);
    entry->ssrc = read_be32(packet + 8);
    /* The slot counts as filled even if decoding then yields nothing; such a packet is dequeued
       with length 0 and not requested again. */
    entry->available = 1;
    entry->audio_buffer_len = 0;

    const unsigned int payload_length = (unsigned int)length - MSR_RTP_HEADER_SIZE;
    memcpy(buffer->work, packet + MSR_RTP_HEADER_SIZE, payload_length);
    if (buffer->decoder && buffer->decoder->decode) {
        int pcm_length = 0;
        buffer->decoder->decode(buffer->decoder->handle, buffer->work, payload_length, entry->audio_buffer,
                                entry->audio_buffer_size, &pcm_length);
        /* Whatever the decoder claims, never report more than the area holds. */
        if (pcm_length < 0 || pcm_length > entry->audio_buffer_size)
            pcm_length = 0;
        entry->audio_buffer_len = pcm_length;
    }

    if (buffer->is_empty) {
        buffer->first_seqnum = seqnum;
        buffer->last_seqnum = seqnum;
        buffer->is_empty = 0;
    }
    if (msr_seqnum_cmp(seqnum, buffer->last_seqnum) > 0)
        buffer->last_seqnum = seqnum;
    return 1;
}

/* Returns NULL, leaving length untouched, when nothing is due or a gap is still worth waiting for.
   The returned memory belongs to the buffer and may be overwritten by the next queue call, so use
   it first. */
const void* msr_buffer_dequeue(msr_buffer* buffer, int* length, int no_resend)
{
    assert(buffer);
    assert(length);
    if (buffer->is_empty || msr_seqnum_cmp(buffer->last_seqnum, buffer->first_seqnum) < 0)
        return NULL;

    msr_buffer_entry* entry = &buffer->entries[buffer->first_seqnum % MSR_BUFFER_SLOTS];
    /* Span counts both ends: first 10 and last 12 give 3. A missing packet is waited for until the
       span reaches MSR_BUFFER_SLOTS, when waiting longer would cost the backlog; no_resend skips
       the wait. */
    const int span = msr_seqnum_cmp(buffer->last_seqnum, buffer->first_seqnum) + 1;
    if (!no_resend && !entry->available && span < MSR_BUFFER_SLOTS)
        return NULL; /* wait for the resend */

    buffer->first_seqnum++;

    if (entry->available) {
        entry->available = 0;
        *length = entry->audio_buffer_len;
        entry->audio_buffer_len = 0;
    } else {
        /* A missing packet is played as one frame of silence, so the sound keeps its
         * timing. */
        int silence = buffer->decoder && buffer->decoder->frame_bytes > 0 ? buffer->decoder->frame_bytes
                                                                          : entry->audio_buffer_size;
        if (silence > entry->audio_buffer_size)
            silence = entry->audio_buffer_size;
        memset(entry->audio_buffer, 0, (size_t)silence);
        *length = silence;
    }
    return entry->audio_buffer;
}

/* Reports only the gap at the head. With first 10, last 14 and 13 the earliest present, the
   callback gets 10 and count 3. The window is unchanged, so calling again before the gap fills
   repeats the request. */
void msr_buffer_handle_resends(msr_buffer* buffer, msr_buffer_resend_cb_t resend_cb, void* user_data)
{
    assert(buffer);
    assert(resend_cb);
    if (buffer->is_empty || msr_seqnum_cmp(buffer->first_seqnum, buffer->last_seqnum) >= 0)
        return;
    unsigned short count = 0;
    for (unsigned short seqnum = buffer->first_seqnum; msr_seqnum_cmp(seqnum, buffer->last_seqnum) < 0;
         seqnum++) {
        if (buffer->entries[seqnum % MSR_BUFFER_SLOTS].available)
            break;
        count++;
    }
    if (count)
        resend_cb(user_data, buffer->first_seqnum, count);
}

unsigned short msr_buffer_first_seqnum(const msr_buffer* buffer)
{
    return buffer ? buffer->first_seqnum : 0;
}
