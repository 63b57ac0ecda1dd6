#ifndef MSR_H
#define MSR_H

/* The RTSP server of the mirror stream receiver: answers the sender's OPTIONS heartbeats,
 * SETUP of the mirrored screen (type 110) and of RTP audio (type 96), TEARDOWN, ANNOUNCE,
 * RECORD, FLUSH, GET_PARAMETER and SET_PARAMETER, and reports through msr_callbacks.
 *
 * Threads: msr_init, msr_start, msr_stop, msr_destroy and the setters run on the owner's
 * thread; every request is handled, and every video callback made, on the connection
 * server's thread, one request at a time. */

#include "logger.h"
#include "msr_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct msr_s msr_t;

/* Null when audio_init, audio_process or audio_destroy is empty, memory runs out or the
 * PEM key cannot be read. max_clients outside 1..99 is a programming error. */
msr_t* msr_init(int max_clients, const msr_callbacks* callbacks, const char* pemkey, void* unused);
msr_t* msr_init_from_keyfile(int max_clients, const msr_callbacks* callbacks, const char* keyfile, void* unused);
/* 1 started, 0 already running, -1 bad hardware address or socket failure, -2 listen
 * failure; *port receives the bound port. */
int msr_start(msr_t* msr, unsigned short* port, const unsigned char* hwaddr, int hwaddrlen);
int msr_is_running(msr_t* msr);
void msr_stop(msr_t* msr);
void msr_reset(msr_t* msr, const char* ip);
void msr_set_log_level(msr_t* msr, int level);
void msr_set_log_callback(msr_t* msr, logger_callback_t callback, void* cls);
/* At most 6 characters; null clears. 0 or -1. */
int msr_set_password(msr_t* msr, const char* password);
void msr_set_device_handler(msr_t* msr, void* handler);
/* How long a connection may go without a complete request before it is closed, unless
 * data of what it set up keeps arriving within that time: RTP packets of its sound
 * session, or bytes of the mirrored screen stream (msr_mirror_data_arrived) from its
 * address while it holds the mirrored screen. A peer holds one sound session and one
 * mirrored screen at a time: a newer SETUP (or ANNOUNCE) of either kind ends that kind on
 * the peer's other connections. Connections of a peer no longer served close within about
 * a second. */
void msr_set_idle_timeout(msr_t* msr, int milliseconds);
/* The mirror stream server's report that screen stream bytes came from ip (dotted IPv4
 * text). Any thread. */
void msr_mirror_data_arrived(msr_t* msr, const char* ip);
void msr_destroy(msr_t* msr);

#ifdef __cplusplus
}
#endif

#endif
