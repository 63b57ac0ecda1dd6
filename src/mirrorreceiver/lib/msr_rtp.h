#ifndef MSR_RTP_H
#define MSR_RTP_H

/* One RTP audio session: receives a sender's AAC-ELD access units in RTP packets on UDP,
 * decodes them through its jitter buffer and hands the PCM, in sequence order, to the
 * audio slots of msr_callbacks. The RTSP request handling creates one per audio SETUP
 * (replacing the previous one), starts it, forwards volume, metadata, cover art,
 * progress and flush requests, and destroys it when its connection ends.
 *
 * Only datagrams from the connected receiver (msr_peer_allowed) are played.
 *
 * Threads: init, start, the set functions, flush, stop and destroy run on the caller's
 * thread (the RTSP server thread); the session's own thread reads the sockets, owns the
 * jitter buffer and makes every audio callback. Requests are applied at the start of the
 * thread's next round (within about 5 ms); a callback never runs under the session's
 * mutex. */

#include "logger.h"
#include "msr_buffer.h"
#include "msr_callbacks.h"
#include "msr_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct msr_rtp_s msr_rtp;

/* Copies callbacks; decoder_type 2 decodes AAC-ELD. Null when memory or the jitter buffer
 * cannot be had. Not started. */
msr_rtp* msr_rtp_init(logger_t* logger, const msr_callbacks* callbacks, int decoder_type);
/* The same with the jitter buffer's decoder given as hooks (tests, fuzzing). */
msr_rtp* msr_rtp_init_with_decoder(logger_t* logger, const msr_callbacks* callbacks,
                                   const msr_decoder_hooks* decoder);
/* The same with the function that starts the session's thread (tests make it fail). */
msr_rtp* msr_rtp_init_with_thread_starter(logger_t* logger, const msr_callbacks* callbacks,
                                          const msr_decoder_hooks* decoder, msr_thread_starter start_thread);

/* Opens the sockets on system-chosen ports and starts the thread (UDP when use_udp is
 * non-zero, else TCP), only when not yet started. Writes the local control, timing and
 * data ports to the non-null out arguments; on a socket failure, or when the thread cannot
 * be started (the sockets are then closed again), nothing is written and nothing runs.
 * Remote ports 0 mean: never ask for resends. */
void msr_rtp_start(msr_rtp* rtp, int use_udp, unsigned short control_rport, unsigned short timing_rport,
                   unsigned short* control_lport, unsigned short* timing_lport, unsigned short* data_lport);

/* When the connected receiver's sound (an RTP packet on the data port, or a resent one
 * on the control port) last arrived, as utils_monotonic_ms; 0 while none has. Any thread. */
long long msr_rtp_last_data_ms(msr_rtp* rtp);

/* Volume in dB, limited to -144..0. */
void msr_rtp_set_volume(msr_rtp* rtp, float volume);
/* A non-positive length does nothing; otherwise a copy replaces any pending one. */
void msr_rtp_set_metadata(msr_rtp* rtp, const void* data, int datalen);
void msr_rtp_set_coverart(msr_rtp* rtp, const void* data, int datalen);
void msr_rtp_remote_control_id(msr_rtp* rtp, const char* dacp_id, const char* active_remote_header);
void msr_rtp_set_progress(msr_rtp* rtp, unsigned int start, unsigned int curr, unsigned int end);
/* The jitter buffer restarts at next_seq (outside 0..65535: empty) and audio_flush is
 * called. */
void msr_rtp_flush(msr_rtp* rtp, int next_seq);

/* Ends the thread (returns after it has ended, the audio session destroyed), closes the
 * sockets and empties the buffer. Returns at once when never started. */
void msr_rtp_stop(msr_rtp* rtp);
/* Stops and frees; null is ignored. */
void msr_rtp_destroy(msr_rtp* rtp);

/* "IN IP4 addr" / "IN IP6 addr" into the remote address; 0 or -1. */
int msr_rtp_parse_remote(msr_rtp* rtp, const char* remote);

#ifdef __cplusplus
}
#endif

#endif
