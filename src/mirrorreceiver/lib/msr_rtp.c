/*
 * Runs one thread per session that alternates between applying requests and waiting briefly for a
 * datagram on three UDP sockets. The setters only leave values in the pending struct under
 * run_mutex; the thread takes the whole struct each round and makes the callbacks after unlocking,
 * so of several settings of one value within a round the last wins. Data packets go into the
 * jitter buffer, whose ready PCM is passed on at once, and gaps are asked for again over the
 * control socket. The running and joined flags guard the order of life: start, stop, join, and
 * only then closing sockets and touching the buffer from outside.
 */
#include "msr_rtp.h"

#include "msr_peer.h"
#include "utils.h"

#include <arpa/inet.h>
#include <assert.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The same limit as MSR_BUFFER_MAX_PACKET, and small enough for the unsigned short length that
   msr_buffer_queue takes. */
#define RTP_PACKET_MAX 32768
/* The poll timeout, which bounds how long a request or a stop waits while no datagram arrives. */
#define RTP_WAIT_MS 5
/* Means that no flush is pending. It cannot be 0, a valid sequence number, and a caller passing
   this very value to msr_rtp_flush gets no flush; -1 empties the buffer. */
#define NO_FLUSH (-42)

/* Requests from the session's other threads, applied by the RTP thread at the top of a
 * round: set under the mutex, taken whole, then the pending ones cleared. */
typedef struct {
    float volume;
    int volume_changed;
    int flush;
    /* A heap copy owned by this struct until take_events moves it to the thread, which frees it
       after the callback; null means nothing to report. */
    unsigned char* metadata;
    int metadata_len;
    unsigned char* coverart;
    int coverart_len;
    char* dacp_id;
    char* active_remote_header;
    unsigned int progress_start;
    unsigned int progress_curr;
    unsigned int progress_end;
    int progress_changed;
} rtp_events;

struct msr_rtp_s {
    logger_t* logger;
    msr_callbacks callbacks;
    msr_buffer* buffer;

    struct sockaddr_storage remote_saddr;
    socklen_t remote_saddr_len;

    /* Under run_mutex. */
    int running;
    /* 1 while there is no thread to wait for. It stays 0 between the clearing of running and the
       end of the join, so that msr_rtp_start cannot reuse the session in between. */
    int joined;
    rtp_events pending;
    pthread_t thread;
    msr_thread_starter start_thread;

    pthread_mutex_t run_mutex;

    /* When the connected receiver's sound last arrived (utils_monotonic_ms), 0 before:
     * written by the session's thread, read by the RTSP server's. */
    _Atomic long long last_data_ms;

    unsigned short control_rport;
    unsigned short timing_rport;

    int csock;
    int tsock;
    int dsock;
    unsigned short control_lport;
    unsigned short timing_lport;
    unsigned short data_lport;

    /* Where resend requests go: the source of the latest control datagram from an allowed peer. A
       length of 0 means none has arrived yet. */
    struct sockaddr_storage control_saddr;
    socklen_t control_saddr_len;
    /* Numbers the outgoing resend requests and wraps from 65535 to 0; used only on the session's
       thread. */
    unsigned short control_seqnum;
};


msr_rtp* msr_rtp_init_with_thread_starter(logger_t* logger, const msr_callbacks* callbacks,
                                          const msr_decoder_hooks* decoder, msr_thread_starter start_thread)
{
    assert(callbacks);
    assert(start_thread);
    /* Zeroing matters: it leaves the pending pointers null, last_data_ms at 0 and the control
       address unknown. */
    msr_rtp* rtp = calloc(1, sizeof(msr_rtp));
    if (!rtp)
        return NULL;
    rtp->logger = logger;
    rtp->callbacks = *callbacks;
    rtp->start_thread = start_thread;
    rtp->buffer = msr_buffer_init_with_decoder(decoder);
    if (!rtp->buffer) {
        free(rtp);
        return NULL;
    }
    rtp->running = 0;
    rtp->joined = 1;
    /* The zero from calloc would be read as a request to flush to sequence number 0. */
    rtp->pending.flush = NO_FLUSH;
    /* 0 is a valid descriptor, so closed sockets are marked -1. */
    rtp->csock = rtp->tsock = rtp->dsock = -1;
    pthread_mutex_init(&rtp->run_mutex, NULL);
    return rtp;
}

msr_rtp* msr_rtp_init_with_decoder(logger_t* logger, const msr_callbacks* callbacks, const msr_decoder_hooks* decoder)
{
    return msr_rtp_init_with_thread_starter(logger, callbacks, decoder, msr_thread_start);
}

/* A type without hooks passes null on, which gives a buffer without a decoder. */
msr_rtp* msr_rtp_init(logger_t* logger, const msr_callbacks* callbacks, int decoder_type)
{
    return msr_rtp_init_with_decoder(logger, callbacks, msr_buffer_decoder_hooks(decoder_type));
}

static void rtp_log(msr_rtp* rtp, int level, const char* text)
{
    if (rtp->logger)
        logger_log(rtp->logger, level, "%s", text);
}

/* A socket of the given type bound to all IPv4 addresses on a port the system chooses;
 * *port receives it. -1 on failure. */
static int open_socket(int type, unsigned short* port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in address;
    /* The zeroed port makes bind choose a free one, which getsockname then reads back. */
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    if (bind(fd, (struct sockaddr*)&address, sizeof(address)) < 0
        || getsockname(fd, (struct sockaddr*)&address, &length) < 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

static void close_sockets(msr_rtp* rtp)
{
    if (rtp->csock >= 0)
        close(rtp->csock);
    if (rtp->tsock >= 0)
        close(rtp->tsock);
    if (rtp->dsock >= 0)
        close(rtp->dsock);
    /* Makes a second call harmless; otherwise it could close a descriptor number that has since
       been given to something else. */
    rtp->csock = rtp->tsock = rtp->dsock = -1;
}

static int msr_rtp_init_sockets(msr_rtp* rtp)
{
    /* All three are tried before any is tested; close_sockets skips the ones that are -1, so a
       partial failure leaks nothing. */
    rtp->csock = open_socket(SOCK_DGRAM, &rtp->control_lport);
    rtp->tsock = open_socket(SOCK_DGRAM, &rtp->timing_lport);
    rtp->dsock = open_socket(SOCK_DGRAM, &rtp->data_lport);
    if (rtp->csock < 0 || rtp->tsock < 0 || rtp->dsock < 0) {
        close_sockets(rtp);
        return -1;
    }
    return 0;
}

/* Takes the pending requests; 0 when the session is asked to stop. */
static int take_events(msr_rtp* rtp, rtp_events* events)
{
    pthread_mutex_lock(&rtp->run_mutex);
    /* Tested before anything is taken, so on a stop the pending buffers stay where they are and
       msr_rtp_destroy can free them. */
    if (!rtp->running) {
        pthread_mutex_unlock(&rtp->run_mutex);
        return 0;
    }
    *events = rtp->pending;
    /* Only the flags are reset; the old numbers stay behind but are not read until a setter raises
       the flag again. */
    rtp->pending.volume_changed = 0;
    rtp->pending.progress_changed = 0;
    rtp->pending.flush = NO_FLUSH;
    /* The thread owns the taken buffers now. */
    rtp->pending.metadata = NULL;
    rtp->pending.coverart = NULL;
    rtp->pending.dacp_id = NULL;
    rtp->pending.active_remote_header = NULL;
    pthread_mutex_unlock(&rtp->run_mutex);
    return 1;
}

/* Applies the pending requests outside the mutex (the callbacks may block); 0 on stop. */
static int msr_rtp_process_events(msr_rtp* rtp, void* session)
{
    rtp_events e;
    if (!take_events(rtp, &e))
        return 0;
    const msr_callbacks* cb = &rtp->callbacks;
    if (e.volume_changed && cb->audio_set_volume)
        cb->audio_set_volume(cb->opaque, session, e.volume);
    /* The flush is carried out here, not in msr_rtp_flush, because the jitter buffer has no lock
       and belongs to this thread. The buffer is emptied or repositioned before the audio side is
       told. */
    if (e.flush != NO_FLUSH) {
        msr_buffer_flush(rtp->buffer, e.flush);
        if (cb->audio_flush)
            cb->audio_flush(cb->opaque, session);
    }
    if (e.metadata) {
        if (cb->audio_set_metadata)
            cb->audio_set_metadata(cb->opaque, session, e.metadata, e.metadata_len);
        /* Freed even when the slot is empty, since take_events left no other pointer to it. */
        free(e.metadata);
    }
    if (e.coverart) {
        if (cb->audio_set_coverart)
            cb->audio_set_coverart(cb->opaque, session, e.coverart, e.coverart_len);
        free(e.coverart);
    }
    /* Both texts are needed; either is null when nothing was set or when its copy could not be
       allocated. */
    if (e.dacp_id && e.active_remote_header && cb->audio_remote_control_id)
        cb->audio_remote_control_id(cb->opaque, e.dacp_id, e.active_remote_header);
    free(e.dacp_id);
    free(e.active_remote_header);
    if (e.progress_changed && cb->audio_set_progress)
        cb->audio_set_progress(cb->opaque, session, e.progress_start, e.progress_curr, e.progress_end);
    return 1;
}

/* Called by msr_buffer_handle_resends on the session's thread. Numbers are sent high byte first:
   seqnum 0x1234 with count 2 ends the packet with 12 34 00 02. */
static void msr_rtp_resend_callback(void* opaque, unsigned short seqnum, unsigned short count)
{
    msr_rtp* rtp = opaque;
    if (rtp->logger)
        logger_log(rtp->logger, LOGGER_DEBUG, "Got resend request %d %d", seqnum, count);
    unsigned char packet[8];
    packet[0] = 0x80;
    packet[1] = 0xD5;
    packet[2] = (unsigned char)(rtp->control_seqnum >> 8);
    packet[3] = (unsigned char)rtp->control_seqnum;
    packet[4] = (unsigned char)(seqnum >> 8);
    packet[5] = (unsigned char)seqnum;
    packet[6] = (unsigned char)(count >> 8);
    packet[7] = (unsigned char)count;
    rtp->control_seqnum++;
    /* Until a control datagram has arrived there is no address to answer to, and the request is
       dropped, though its number is used up. */
    if (rtp->control_saddr_len > 0)
        sendto(rtp->csock, packet, sizeof(packet), MSG_NOSIGNAL, (struct sockaddr*)&rtp->control_saddr,
               rtp->control_saddr_len);
}

/* The source's dotted IPv4 text, empty for any other family. */
static void source_text(const struct sockaddr_storage* source, char* out, size_t size)
{
    out[0] = '\0';
    if (source->ss_family == AF_INET)
        inet_ntop(AF_INET, &((const struct sockaddr_in*)source)->sin_addr, out, (socklen_t)size);
}

static void* msr_rtp_thread_udp(void* arg)
{
    msr_rtp* rtp = arg;
    const msr_callbacks* cb = &rtp->callbacks;
    /* One buffer serves every round: msr_buffer_queue decodes a packet while queuing it, so the
       bytes are not needed afterwards. */
    unsigned char packet[RTP_PACKET_MAX];
    void* session = cb->audio_init ? cb->audio_init(cb->opaque, 16, 2, 44100) : NULL;
    /* Fixed for the life of the thread. With a control port of 0 the buffer is told not to wait
       for missing packets, and none are requested. */
    const int no_resend = rtp->control_rport == 0;

    while (msr_rtp_process_events(rtp, session)) {
        struct pollfd fds[3] = {
            {rtp->csock, POLLIN, 0},
            {rtp->tsock, POLLIN, 0},
            {rtp->dsock, POLLIN, 0},
        };
        int ready = poll(fds, 3, RTP_WAIT_MS);
        if (ready == 0)
            continue;
        if (ready < 0) {
            /* A signal is no reason to end the sound. */
            if (errno == EINTR)
                continue;
            rtp_log(rtp, LOGGER_ERR, "Error in select");
            /* The thread ends by itself here while running stays 1, so msr_rtp_stop must still be
               called to join it and close the sockets. */
            break;
        }
        struct sockaddr_storage source;
        /* Set anew each round, because recvfrom takes it as the capacity and overwrites it with
           the length of the address. */
        socklen_t source_len = sizeof(source);
        char peer[INET_ADDRSTRLEN];
        /* One datagram is read per round, the control socket first. Others stay readable, so the
           next poll returns at once for them. */
        if (fds[0].revents & POLLIN) {
            ssize_t length = recvfrom(rtp->csock, packet, sizeof(packet), 0, (struct sockaddr*)&source, &source_len);
            source_text(&source, peer, sizeof(peer));
            if (length <= 0 || !msr_peer_allowed(peer))
                continue;
            memcpy(&rtp->control_saddr, &source, source_len);
            rtp->control_saddr_len = source_len;
            /* A retransmitted packet sits behind a 4-byte prefix. */
            if (length >= 12 && (packet[1] & 0x7f) == 0x56 && length - 4 >= 12) {
                /* The smallest accepted datagram is 16 bytes, which leaves a bare 12-byte RTP
                   header after the prefix. The mask drops the top bit, so 0x56 and 0xD6 both
                   match. */
                atomic_store(&rtp->last_data_ms, utils_monotonic_ms());
                /* Only queued here; the PCM it unblocks is taken out when the next packet arrives
                   on the data port. */
                msr_buffer_queue(rtp->buffer, packet + 4, (unsigned short)(length - 4), 1);
            }
        } else if (fds[1].revents & POLLIN) {
            /* The content is not used, but it must be read or poll would keep reporting this
               socket as ready. */
            recv(rtp->tsock, packet, sizeof(packet), 0);
            rtp_log(rtp, LOGGER_INFO, "Would have timing packet in queue");
        } else if (fds[2].revents & POLLIN) {
            ssize_t length = recvfrom(rtp->dsock, packet, sizeof(packet), 0, (struct sockaddr*)&source, &source_len);
            source_text(&source, peer, sizeof(peer));
            /* Sound from anyone but the connected receiver is not played. */
            if (length < 12 || !msr_peer_allowed(peer))
                continue;
            atomic_store(&rtp->last_data_ms, utils_monotonic_ms());
            msr_buffer_queue(rtp->buffer, packet, (unsigned short)length, 1);
            int pcm_length = 0;
            const void* pcm;
            /* One packet can release several: when it fills a gap, the packets queued behind it
               come out too, each in its own callback. */
            while ((pcm = msr_buffer_dequeue(rtp->buffer, &pcm_length, no_resend)) != NULL) {
                if (cb->audio_process)
                    cb->audio_process(cb->opaque, session, peer, pcm, pcm_length);
            }
            /* Asked after draining, so the buffer has already moved past everything that could be
               played. */
            if (!no_resend)
                msr_buffer_handle_resends(rtp->buffer, msr_rtp_resend_callback, rtp);
        }
    }
    rtp_log(rtp, LOGGER_INFO, "Exiting UDP audio thread");
    if (cb->audio_destroy)
        cb->audio_destroy(cb->opaque, session);
    return NULL;
}

void msr_rtp_start(msr_rtp* rtp, int use_udp, unsigned short control_rport, unsigned short timing_rport,
                   unsigned short* control_lport, unsigned short* timing_lport, unsigned short* data_lport)
{
    assert(rtp);
    pthread_mutex_lock(&rtp->run_mutex);
    /* Refuses a session that is running or whose thread is still being joined. After a completed
       stop both tests pass and it can start again. */
    if (rtp->running || !rtp->joined) {
        pthread_mutex_unlock(&rtp->run_mutex);
        return;
    }
    /* The TCP form of the stream plays nothing (no sender of this system uses it). */
    if (!use_udp) {
        rtp_log(rtp, LOGGER_ERR, "TCP audio stream not supported");
        pthread_mutex_unlock(&rtp->run_mutex);
        return;
    }
    /* Stored before the thread starts, because the thread reads control_rport without the mutex. */
    rtp->control_rport = control_rport;
    rtp->timing_rport = timing_rport;
    if (msr_rtp_init_sockets(rtp) < 0) {
        rtp_log(rtp, LOGGER_INFO, "Initializing sockets failed");
        pthread_mutex_unlock(&rtp->run_mutex);
        return;
    }
    /* The mutex is held until the outcome is known, so the thread's first take_events waits and
       finds these flags settled. */
    rtp->running = 1;
    rtp->joined = 0;
    if (rtp->start_thread(&rtp->thread, msr_rtp_thread_udp, rtp) != 0) {
        /* No thread to wait for: the session stays stopped, and its closed sockets' ports
         * are not handed out (the sender is told port 0, as when they could not be opened). */
        rtp_log(rtp, LOGGER_ERR, "Starting the audio thread failed");
        rtp->running = 0;
        rtp->joined = 1;
        close_sockets(rtp);
        pthread_mutex_unlock(&rtp->run_mutex);
        return;
    }
    /* Written only once the thread runs; on every earlier return the caller's variables keep their
       values. */
    if (control_lport)
        *control_lport = rtp->control_lport;
    if (timing_lport)
        *timing_lport = rtp->timing_lport;
    if (data_lport)
        *data_lport = rtp->data_lport;
    pthread_mutex_unlock(&rtp->run_mutex);
}

long long msr_rtp_last_data_ms(msr_rtp* rtp)
{
    assert(rtp);
    /* Atomic, so the reader never waits for run_mutex. */
    return atomic_load(&rtp->last_data_ms);
}

void msr_rtp_set_volume(msr_rtp* rtp, float volume)
{
    assert(rtp);
    /* For example, 3 dB becomes 0 and -200 dB becomes -144. */
    if (volume > 0.0f)
        volume = 0.0f;
    else if (volume < -144.0f)
        volume = -144.0f;
    pthread_mutex_lock(&rtp->run_mutex);
    rtp->pending.volume = volume;
    rtp->pending.volume_changed = 1;
    pthread_mutex_unlock(&rtp->run_mutex);
}

/* Copies the data before locking, to keep the mutex held briefly. Empty input or a failed
   allocation leaves an earlier pending value in place; otherwise that value is freed and never
   reported. */
static void replace_bytes(msr_rtp* rtp, unsigned char** field, int* field_len, const void* data, int datalen)
{
    if (datalen <= 0 || !data)
        return;
    unsigned char* copy = malloc((size_t)datalen);
    if (!copy)
        return;
    memcpy(copy, data, (size_t)datalen);
    pthread_mutex_lock(&rtp->run_mutex);
    free(*field);
    *field = copy;
    *field_len = datalen;
    pthread_mutex_unlock(&rtp->run_mutex);
}

void msr_rtp_set_metadata(msr_rtp* rtp, const void* data, int datalen)
{
    assert(rtp);
    replace_bytes(rtp, &rtp->pending.metadata, &rtp->pending.metadata_len, data, datalen);
}

void msr_rtp_set_coverart(msr_rtp* rtp, const void* data, int datalen)
{
    assert(rtp);
    replace_bytes(rtp, &rtp->pending.coverart, &rtp->pending.coverart_len, data, datalen);
}

void msr_rtp_remote_control_id(msr_rtp* rtp, const char* dacp_id, const char* active_remote_header)
{
    assert(rtp);
    if (!dacp_id || !active_remote_header)
        return;
    char* id = strdup(dacp_id);
    char* remote = strdup(active_remote_header);
    /* Both texts are swapped under one lock, so the thread cannot pair an id with the header of
       another call. */
    pthread_mutex_lock(&rtp->run_mutex);
    free(rtp->pending.dacp_id);
    free(rtp->pending.active_remote_header);
    rtp->pending.dacp_id = id;
    rtp->pending.active_remote_header = remote;
    pthread_mutex_unlock(&rtp->run_mutex);
}

void msr_rtp_set_progress(msr_rtp* rtp, unsigned int start, unsigned int curr, unsigned int end)
{
    assert(rtp);
    pthread_mutex_lock(&rtp->run_mutex);
    /* Set together under the lock, so the thread never sees a mix of two calls. */
    rtp->pending.progress_start = start;
    rtp->pending.progress_curr = curr;
    rtp->pending.progress_end = end;
    rtp->pending.progress_changed = 1;
    pthread_mutex_unlock(&rtp->run_mutex);
}

void msr_rtp_flush(msr_rtp* rtp, int next_seq)
{
    assert(rtp);
    pthread_mutex_lock(&rtp->run_mutex);
    rtp->pending.flush = next_seq;
    pthread_mutex_unlock(&rtp->run_mutex);
}

void msr_rtp_stop(msr_rtp* rtp)
{
    assert(rtp);
    rtp_log(rtp, LOGGER_INFO, "stoppppprtp");
    pthread_mutex_lock(&rtp->run_mutex);
    /* False when the session was never started or another stop has already cleared running, so the
       thread is joined only once. */
    const int started = rtp->running && !rtp->joined;
    rtp->running = 0;
    pthread_mutex_unlock(&rtp->run_mutex);
    if (!started)
        return;
    /* Must be called without the mutex, which the thread needs in take_events to see the stop. The
       wait lasts until its current round and audio_destroy are done. */
    pthread_join(rtp->thread, NULL);
    /* Only after the join: the thread may still poll these descriptors, and their numbers could be
       reused once closed. */
    close_sockets(rtp);
    msr_buffer_flush(rtp->buffer, -1);
    pthread_mutex_lock(&rtp->run_mutex);
    rtp->joined = 1;
    pthread_mutex_unlock(&rtp->run_mutex);
}

void msr_rtp_destroy(msr_rtp* rtp)
{
    if (!rtp)
        return;
    /* Has to come first, since the thread uses the mutex, the buffer and the callbacks until it is
       joined. */
    msr_rtp_stop(rtp);
    pthread_mutex_destroy(&rtp->run_mutex);
    msr_buffer_destroy(rtp->buffer);
    /* Requests that no round took, such as those set before a start that never came. */
    free(rtp->pending.metadata);
    free(rtp->pending.coverart);
    free(rtp->pending.dacp_id);
    free(rtp->pending.active_remote_header);
    free(rtp);
}

int msr_rtp_parse_remote(msr_rtp* rtp, const char* remote)
{
    assert(rtp);
    if (!remote)
        return -1;
    char text[128];
    /* strtok_r writes into its input, so a copy is cut up; texts of 128 characters or more are
       refused. */
    if (strlen(remote) >= sizeof(text))
        return -1;
    strcpy(text, remote);
    char* saveptr = NULL;
    const char* in = strtok_r(text, " ", &saveptr);
    const char* family = strtok_r(NULL, " ", &saveptr);
    const char* address = strtok_r(NULL, " ", &saveptr);
    if (!in || !family || !address || strcmp(in, "IN") != 0)
        return -1;
    if (strcmp(family, "IP4") != 0 && strcmp(family, "IP6") != 0)
        return -1;
    /* Cleared before parsing, so a malformed address leaves no earlier one behind and the family
       unset. */
    memset(&rtp->remote_saddr, 0, sizeof(rtp->remote_saddr));
    /* A colon in the address decides the family, not the IP4 or IP6 word, which is only checked to
       be one of the two. */
    if (strchr(address, ':')) {
        struct sockaddr_in6* sin6 = (struct sockaddr_in6*)&rtp->remote_saddr;
        if (inet_pton(AF_INET6, address, &sin6->sin6_addr) != 1)
            return -1;
        sin6->sin6_family = AF_INET6;
        rtp->remote_saddr_len = sizeof(*sin6);
    } else {
        struct sockaddr_in* sin = (struct sockaddr_in*)&rtp->remote_saddr;
        if (inet_pton(AF_INET, address, &sin->sin_addr) != 1)
            return -1;
        sin->sin_family = AF_INET;
        rtp->remote_saddr_len = sizeof(*sin);
    }
    return 0;
}
