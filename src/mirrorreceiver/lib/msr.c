/*
 * Answers the RTSP requests of screen and sound senders. httpd calls conn_init, msr_handle_request
 * and msr_release_connection on its server thread; the request handler picks a branch by method
 * and address, and SETUP opens either a sound session owned by the connection or a mirrored screen
 * run by the program's callbacks. The connection list needs no lock, as it stays on that thread,
 * while the time of the last screen data comes from outside and has its own mutex. Set up with
 * msr_init, then msr_start; msr_destroy stops the server before it frees anything.
 */
#include "msr.h"

#include "bplist_check.h"
#include "digest.h"
#include "http_request.h"
#include "http_response.h"
#include "httpd.h"
#include "msr_rtp.h"
#include "rsakey.h"
#include "sdp.h"
#include "utils.h"

#include <assert.h>
#include <plist/plist.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_HWADDR_LEN 6
#define MAX_PASSWORD_LEN 6

/* Sent in the 401 answer and used again to check the sender's digest, so both sides must work with
   the same text. */
#define DIGEST_REALM "mirror"
/* Told to the sender in the SETUP reply as dataPort and eventPort; whatever listens there has to
   use the same numbers. */
#define MIRROR_DATA_PORT 51030
#define MIRROR_EVENT_PORT 51020
/* Values of "type" in a stream dictionary. An absent type reads as 0 and so matches neither. */
#define STREAM_TYPE_MIRROR 110
#define STREAM_TYPE_AUDIO 96
#define AAC_ELD_DECODER 2

typedef struct msr_conn_s msr_conn_t;

/* The receiver as a whole. It owns the logger, the connection server and the key, and holds a copy
   of the callback table. */
struct msr_s {
    msr_callbacks callbacks;
    logger_t* logger;
    httpd_t* httpd;
    rsakey_t* rsakey;
    /* Goes into the answer to Apple-Challenge. msr_start fills it before the server thread exists,
       so it is read without a lock. */
    unsigned char hwaddr[MAX_HWADDR_LEN];
    int hwaddrlen;
    /* Empty means that no password is asked for. The extra byte keeps a full-length password
       terminated. */
    char password[MAX_PASSWORD_LEN + 1];
    /* Every open connection, newest first (the server thread's alone). */
    msr_conn_t* connections;
    /* Who last sent bytes of the mirrored screen stream, and when (utils_monotonic_ms). */
    pthread_mutex_t mirror_data_mutex;
    /* Room for one sender only: data from another address replaces the entry. */
    char mirror_data_ip[32];
    long long mirror_data_ms;
};

/* What is remembered about one connection between its requests. It is created by conn_init, freed
   by msr_release_connection, and linked into the receiver's list in the meantime. */
struct msr_conn_s {
    msr_t* msr;
    msr_conn_t* next;
    msr_conn_t* previous;
    /* The sound session, or NULL. The connection owns it, but end_older_sessions may end it on
       behalf of a newer connection, so check it before each use. */
    msr_rtp* rtp;
    unsigned char* local;
    int locallen;
    unsigned char* remote;
    int remotelen;
    /* Set once the sender has posted /fp-setup on this connection, and passed on to the stream
       type callback. */
    int fpsetup;
    /* From the "name" of a SETUP body; kept until a later SETUP brings another. */
    char* name;
    char nonce[33];
    /* The last value reported, so that the callback hears only of changes. */
    int ppt_slide_show;
    int mirror_set_up; /* a SETUP of the mirrored screen, not yet torn down or replaced */
};

/* What one SETUP or TEARDOWN property list says; absent keys read as 0 or empty. */
typedef struct {
    /* Owned by whoever called read_setup_body, who must free it when it is not null. stream points
       into it, so it must not be freed separately or used afterwards. */
    plist_t root;
    plist_t stream; /* first element of "streams", or null */
    uint64_t type;
    uint64_t et;
    uint64_t timing_port;
    int android_version;
    int groupstream;
} setup_body;

/* Creates the state of a new connection. NULL makes httpd close the socket without calling the
   release function, so everything allocated so far is freed here. */
static void* conn_init(void* opaque, unsigned char* local, int locallen, unsigned char* remote, int remotelen)
{
    msr_t* msr = opaque;
    msr_conn_t* conn = calloc(1, sizeof(msr_conn_t));
    if (!conn)
        return NULL;
    conn->msr = msr;
    if (locallen == 4) {
        logger_log(msr->logger, LOGGER_INFO, "Local: %d.%d.%d.%d", local[0], local[1], local[2], local[3]);
    } else if (locallen == 16) {
        logger_log(msr->logger, LOGGER_INFO,
                   "Local: %02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", local[0],
                   local[1], local[2], local[3], local[4], local[5], local[6], local[7], local[8], local[9],
                   local[10], local[11], local[12], local[13], local[14], local[15]);
    }
    if (remotelen == 4)
        logger_log(msr->logger, LOGGER_INFO, "Remote: %d.%d.%d.%d", remote[0], remote[1], remote[2], remote[3]);
    /* At least one byte is asked for, so a null result means lack of memory and not an empty
       address. */
    conn->local = malloc((size_t)(locallen > 0 ? locallen : 1));
    conn->remote = malloc((size_t)(remotelen > 0 ? remotelen : 1));
    if (!conn->local || !conn->remote) {
        free(conn->local);
        free(conn->remote);
        free(conn);
        return NULL;
    }
    if (locallen > 0)
        memcpy(conn->local, local, (size_t)locallen);
    if (remotelen > 0)
        memcpy(conn->remote, remote, (size_t)remotelen);
    conn->locallen = locallen;
    conn->remotelen = remotelen;
    /* One nonce for the life of the connection: it goes out in the 401 answer, and the digest in
       the sender's next try is checked against it. */
    digest_generate_nonce(conn->nonce, sizeof(conn->nonce));
    /* Put at the head of the list. previous is already null from calloc, which marks the first
       entry. */
    conn->next = msr->connections;
    if (msr->connections)
        msr->connections->previous = conn;
    msr->connections = conn;
    return conn;
}

/* Called by httpd when the connection closes, for whatever reason. Ends a sound session that is
   still there and frees what conn_init and the requests stored. */
static void msr_release_connection(void* ptr)
{
    msr_conn_t* conn = ptr;
    if (!conn)
        return;
    logger_log(conn->msr->logger, LOGGER_DEBUG, "This is done in case TEARDOWN was not called");
    /* Without a predecessor this was the head, so the list itself has to move on. Unlinking comes
       first, so the list never holds a connection that is half freed. */
    if (conn->previous)
        conn->previous->next = conn->next;
    else
        conn->msr->connections = conn->next;
    if (conn->next)
        conn->next->previous = conn->previous;
    if (conn->rtp) {
        msr_rtp_destroy(conn->rtp);
        conn->rtp = NULL;
    }
    free(conn->local);
    free(conn->remote);
    free(conn->name);
    free(conn);
}

/* The sender's address as dotted text (empty for any other family). */
static void conn_ip(const msr_conn_t* conn, char* out, size_t size)
{
    /* The longest dotted address takes 16 bytes with its zero; callers pass 32. The same text
       identifies the sender in the callbacks. */
    out[0] = '\0';
    if (conn->remotelen == 4)
        snprintf(out, size, "%d.%d.%d.%d", conn->remote[0], conn->remote[1], conn->remote[2], conn->remote[3]);
}

static int same_peer(const msr_conn_t* a, const msr_conn_t* b)
{
    /* The lengths are compared first, so memcmp never reads beyond the shorter address. Only
       address bytes are stored, no port, so two connections from one host count as the same peer. */
    return a->remotelen == b->remotelen && memcmp(a->remote, b->remote, (size_t)a->remotelen) == 0;
}

static long long mirror_data_arrived_ms(msr_t* msr, const char* ip)
{
    pthread_mutex_lock(&msr->mirror_data_mutex);
    /* 0 stands for no data, and is also the answer when the last data came from a different
       address. */
    const long long when = strcmp(msr->mirror_data_ip, ip) == 0 ? msr->mirror_data_ms : 0;
    pthread_mutex_unlock(&msr->mirror_data_mutex);
    return when;
}

/* A sender that plays sound or mirrors its screen need not send RTSP requests while it
 * does: what keeps its connection open is that data arriving (RTP packets of the sound
 * session, bytes of the mirrored screen stream from its address). A session set up but
 * silent keeps nothing, or silent sessions would hold the entries for good. */
static long long msr_connection_data_arrived_ms(void* ptr)
{
    msr_conn_t* conn = ptr;
    /* The later of sound and screen data counts: sound at 7000 and screen data at 9000 give 9000.
       httpd compares the result with the time of the last request. */
    long long last = conn->rtp ? msr_rtp_last_data_ms(conn->rtp) : 0;
    /* Screen data is known only by its address, so it counts just for a connection that set up a
       screen. Without this test it would also keep the sender's other connections open. */
    if (conn->mirror_set_up) {
        char ip[32];
        conn_ip(conn, ip, sizeof(ip));
        const long long mirror = mirror_data_arrived_ms(conn->msr, ip);
        if (mirror > last)
            last = mirror;
    }
    return last;
}

/* A peer holds one sound session and one mirrored screen at a time (what a sender sets
 * up), so that its connections that carry data can never fill the table: a new one of
 * either kind ends that kind on the peer's other connections, which then close when idle.
 * The newest wins, so a sender that reconnects after a network blip replaces what its
 * stale connection held instead of being locked out by it. */
static void end_older_sessions(msr_conn_t* conn, uint64_t type)
{
    /* Only sessions end here. No connection leaves the list, so the walk stays valid. */
    for (msr_conn_t* other = conn->msr->connections; other; other = other->next) {
        if (other == conn || !same_peer(other, conn))
            continue;
        if (type == STREAM_TYPE_AUDIO && other->rtp) {
            logger_log(conn->msr->logger, LOGGER_INFO,
                       "A newer sound session of this peer replaces the one of an older connection");
            msr_rtp_destroy(other->rtp);
            /* Cleared so that later requests on the older connection, and its release, find no
               session instead of a freed one. */
            other->rtp = NULL;
        } else if (type == STREAM_TYPE_MIRROR && other->mirror_set_up) {
            logger_log(conn->msr->logger, LOGGER_INFO,
                       "A newer mirrored screen of this peer replaces the one of an older connection");
            /* Only the keeping-open ends. video_close is not called, as it would name the same
               address that the newer screen uses. */
            other->mirror_set_up = 0;
        }
    }
}

/* Reads a number, giving 0 for a null dictionary, an absent key or a value of another type. The
   type is tested before the getter runs, because the body comes from the network. */
static uint64_t dict_uint(plist_t dict, const char* key)
{
    uint64_t value = 0;
    plist_t node = dict ? plist_dict_get_item(dict, key) : NULL;
    if (node && plist_get_node_type(node) == PLIST_UINT)
        plist_get_uint_val(node, &value);
    return value;
}

/* Only the key's presence counts, whatever its value or type. */
static int dict_has(plist_t dict, const char* key) { return dict && plist_dict_get_item(dict, key) != NULL; }

/* Copies a data (or text) value into a zero-filled buffer, keeping it zero-terminated. */
static void dict_copy_text(plist_t dict, const char* key, char* out, size_t size)
{
    /* Clearing the whole buffer supplies the final zero, since the copies below stop one byte
       short of the end: a size of 32 takes at most 31 bytes. An absent key leaves empty text. */
    memset(out, 0, size);
    plist_t node = dict ? plist_dict_get_item(dict, key) : NULL;
    if (!node)
        return;
    if (plist_get_node_type(node) == PLIST_DATA) {
        char* data = NULL;
        uint64_t length = 0;
        /* libplist hands out a new copy of the data, which is why it is freed here; the text
           pointer in the other branch belongs to the node and is not. */
        plist_get_data_val(node, &data, &length);
        if (data) {
            size_t copy = length < size - 1 ? (size_t)length : size - 1;
            memcpy(out, data, copy);
            free(data);
        }
    } else if (plist_get_node_type(node) == PLIST_STRING) {
        /* Read with its length: libplist's copying getter asserts on a binary list's UTF-16
         * text that holds U+0000, which would end the whole program on one request. */
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (text) {
            size_t copy = length < size - 1 ? (size_t)length : size - 1;
            memcpy(out, text, copy);
        }
    }
}

/* A text value as a new zero-terminated string (cut at a zero character), or NULL. */
static char* string_copy(plist_t node)
{
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    /* At SIZE_MAX the extra byte for the zero would wrap the allocation size round to 0. */
    if (!text || length >= SIZE_MAX)
        return NULL;
    char* copy = malloc((size_t)length + 1);
    if (!copy)
        return NULL;
    memcpy(copy, text, (size_t)length);
    copy[length] = '\0';
    return copy;
}

/* A body that is no binary property list, or one libplist cannot be trusted to read (nested
 * too deep for the server thread's stack, unfolding without bound, a broken object table),
 * reads as an empty dictionary. */
static void read_setup_body(msr_t* msr, setup_body* body, const char* data, int datalen)
{
    /* Starting from zeros means that any early end leaves a usable result: no root, no stream and
       type 0. */
    memset(body, 0, sizeof(*body));
    if (data && datalen > 0) {
        /* The check has to come before plist_from_bin, which builds the whole tree from the
           sender's bytes. */
        const bplist_check_result checked = bplist_check(data, (size_t)datalen);
        if (checked == BPLIST_CHECK_OK)
            plist_from_bin(data, (uint32_t)datalen, &body->root);
        else
            logger_log(msr->logger, LOGGER_WARNING, "Body of %d bytes read as no property list: %s", datalen,
                       bplist_check_text(checked));
    }
    /* A list whose top is, say, an array is dropped, because the code below and the callers look
       keys up in it. */
    if (body->root && plist_get_node_type(body->root) != PLIST_DICT) {
        plist_free(body->root);
        body->root = NULL;
    }
    if (!body->root)
        return;
    plist_t streams = plist_dict_get_item(body->root, "streams");
    /* Only the first stream is looked at. If it is missing or no dictionary, stream stays null and
       the keys read from it give 0. */
    if (streams && plist_get_node_type(streams) == PLIST_ARRAY && plist_array_get_size(streams) > 0) {
        plist_t first = plist_array_get_item(streams, 0);
        if (first && plist_get_node_type(first) == PLIST_DICT)
            body->stream = first;
    }
    body->type = dict_uint(body->stream, "type");
    body->android_version = (int)dict_uint(body->stream, "androidVersion");
    body->groupstream = (int)dict_uint(body->stream, "groupstream");
    body->et = dict_uint(body->root, "et");
    body->timing_port = dict_uint(body->root, "timingPort");
}

/* {"streams": [{"type", "dataPort"[, "controlPort"]}][, "timingPort", "eventPort"]} */
static void reply_plist(const setup_body* request, uint64_t type, uint64_t data_port, int with_control,
                        uint64_t control_port, char** out, uint32_t* outlen)
{
    /* Each node belongs to its parent once it has been added, so freeing root at the end releases
       the whole tree. */
    plist_t root = plist_new_dict();
    plist_t streams = plist_new_array();
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(type));
    plist_dict_set_item(stream, "dataPort", plist_new_uint(data_port));
    if (with_control)
        plist_dict_set_item(stream, "controlPort", plist_new_uint(control_port));
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root, "streams", streams);
    /* Only for a body with a nonzero "et": the sender's own timing port is handed back along with
       the fixed event port. */
    if (request->et != 0) {
        plist_dict_set_item(root, "timingPort", plist_new_uint(request->timing_port));
        plist_dict_set_item(root, "eventPort", plist_new_uint(MIRROR_EVENT_PORT));
    }
    *out = NULL;
    *outlen = 0;
    /* The buffer comes from libplist. msr_handle_request releases it with plist_to_bin_free after
       it has been put into the response. */
    plist_to_bin(root, out, outlen);
    plist_free(root);
}

/* Sorts senders by marker keys, a later test overriding an earlier one. windowStream alone gives
   1, together with window8upVersion 2, and with donglecasting as well 4. MacOSXStream gives 3 only
   without windowStream, and no marker at all gives 0. */
static int sender_kind(plist_t stream)
{
    int kind = 0;
    if (dict_has(stream, "windowStream"))
        kind = 1;
    if (dict_has(stream, "MacOSXStream") && !dict_has(stream, "windowStream"))
        kind = 3;
    if (dict_has(stream, "window8upVersion"))
        kind = 2;
    if (dict_has(stream, "donglecasting"))
        kind = 4;
    return kind;
}

/* A connection has one audio session at a time: a new one replaces the old. Without a
 * decoder the connection is closed after this reply. Nonzero when the session is there. */
static int renew_audio_session(msr_conn_t* conn, http_response_t* response)
{
    msr_t* msr = conn->msr;
    /* The connection's own session has to be ended here, since end_older_sessions passes over the
       connection it is called for. */
    if (conn->rtp) {
        msr_rtp_destroy(conn->rtp);
        conn->rtp = NULL;
    }
    end_older_sessions(conn, STREAM_TYPE_AUDIO);
    conn->rtp = msr_rtp_init(msr->logger, &msr->callbacks, AAC_ELD_DECODER);
    if (!conn->rtp) {
        logger_log(msr->logger, LOGGER_ERR, "Error initializing the audio decoder");
        /* The reply still goes out; httpd closes the connection after sending it. */
        http_response_set_disconnect(response, 1);
        return 0;
    }
    return 1;
}

/* Opens the stream that the body asks for. A screen is handed to the callbacks and answered with
   the fixed data port; sound gets a session of its own and is answered with that session's ports.
   For any other type body_out stays as it was, and the reply carries headers only. */
static void handle_setup(msr_conn_t* conn, const char* ip, http_request_t* request, http_response_t* response,
                         char** body_out, uint32_t* body_len)
{
    msr_t* msr = conn->msr;
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    setup_body body;
    read_setup_body(msr, &body, data, datalen);

    if (body.root) {
        plist_t name = plist_dict_get_item(body.root, "name");
        if (name && plist_get_node_type(name) == PLIST_STRING) {
            char* text = string_copy(name);
            if (text) {
                /* The old name goes only once the new copy exists, so running out of memory keeps
                   the previous one. */
                free(conn->name);
                conn->name = text;
            }
        }
    }

    if (body.type == STREAM_TYPE_MIRROR) {
        const int kind = sender_kind(body.stream);
        /* Optional callbacks are tested before each use. The stream type is reported ahead of
           video_setup, so the program knows the kind of sender before the screen is set up. */
        if (msr->callbacks.video_setStreamType)
            msr->callbacks.video_setStreamType(ip, conn->name ? conn->name : "", kind, conn->fpsetup,
                                               body.android_version, body.groupstream);
        /* Reported only when all three keys are there. */
        if (dict_has(body.stream, "machine_name") && dict_has(body.stream, "machine_mac_address") &&
            dict_has(body.stream, "machine_ip")) {
            char machine_name[2048];
            char machine_mac[64];
            char machine_ip[32];
            dict_copy_text(body.stream, "machine_name", machine_name, sizeof(machine_name));
            dict_copy_text(body.stream, "machine_mac_address", machine_mac, sizeof(machine_mac));
            dict_copy_text(body.stream, "machine_ip", machine_ip, sizeof(machine_ip));
            /* ip is the address of the connection itself, not the one that the sender wrote in its
               body. */
            if (msr->callbacks.video_setConnectionInfo)
                msr->callbacks.video_setConnectionInfo(machine_name, machine_mac, ip, kind, conn->fpsetup,
                                                       body.android_version, body.groupstream);
        }
        end_older_sessions(conn, STREAM_TYPE_MIRROR);
        /* From now on screen data from this address keeps the connection open. */
        conn->mirror_set_up = 1;
        if (msr->callbacks.video_setup)
            msr->callbacks.video_setup(ip);
        reply_plist(&body, STREAM_TYPE_MIRROR, MIRROR_DATA_PORT, 0, 0, body_out, body_len);
    } else if (body.type == STREAM_TYPE_AUDIO) {
        if (renew_audio_session(conn, response)) {
            unsigned short control_port = 0, timing_port = 0, data_port = 0;
            /* The session reports its ports through the last three arguments. Data and control
               port go into the reply; the timing port is only logged, as the timingPort in a reply
               is the sender's own. */
            msr_rtp_start(conn->rtp, 1, 0, 0, &control_port, &timing_port, &data_port);
            logger_log(msr->logger, LOGGER_DEBUG, "RTP ports: control %u timing %u data %u", control_port,
                       timing_port, data_port);
            reply_plist(&body, STREAM_TYPE_AUDIO, data_port, 1, control_port, body_out, body_len);
        }
    }
    if (body.root)
        plist_free(body.root);
    /* Added to every SETUP answer that gets here, with the same value each time, so it does not
       tell sessions apart. */
    http_response_add_header(response, "Session", "ECCFFBAC");
}

/* Reads the sender's session description, logs what it holds and renews the sound session. The
   session is not started here; that happens in the SETUP that follows. With an empty or unreadable
   description nothing changes and an existing session lives on. */
static void handle_announce(msr_conn_t* conn, http_request_t* request, http_response_t* response)
{
    msr_t* msr = conn->msr;
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    if (!data || datalen <= 0)
        return;
    sdp_t* sdp = sdp_init(data, datalen);
    if (!sdp)
        return;
    /* These texts are used only up to sdp_destroy, which therefore comes last. */
    const char* connection = sdp_get_connection(sdp);
    const char* rtpmap = sdp_get_rtpmap(sdp);
    const char* fmtp = sdp_get_fmtp(sdp);
    const char* rsaaeskey = sdp_get_rsaaeskey(sdp);
    const char* fpaeskey = sdp_get_fpaeskey(sdp);
    const char* aesiv = sdp_get_aesiv(sdp);
    logger_log(msr->logger, LOGGER_DEBUG, "connection: %s", connection ? connection : "(null)");
    logger_log(msr->logger, LOGGER_DEBUG, "rtpmap: %s", rtpmap ? rtpmap : "(null)");
    logger_log(msr->logger, LOGGER_DEBUG, "fmtp: %s", fmtp ? fmtp : "(null)");
    /* The announced key material is secret: only whether it came is logged. */
    logger_log(msr->logger, LOGGER_DEBUG, "rsaaeskey: %s", rsaaeskey ? "present" : "(null)");
    logger_log(msr->logger, LOGGER_DEBUG, "aesiv: %s", aesiv ? "present" : "(null)");
    logger_log(msr->logger, LOGGER_DEBUG, "fpaeskey: %s", fpaeskey ? "present" : "(null)");

    unsigned char aeskey[16];
    unsigned char aesivbuf[16];
    int aeskeylen = -1;
    int aesivlen = -1;
    /* Without an RSA-wrapped key the length stays -1, whether or not the other kind of key was
       announced. */
    if (!fpaeskey || rsaaeskey)
        aeskeylen = rsaaeskey ? rsakey_decrypt(msr->rsakey, aeskey, sizeof(aeskey), rsaaeskey) : -1;
    aesivlen = aesiv ? rsakey_parseiv(msr->rsakey, aesivbuf, sizeof(aesivbuf), aesiv) : -1;
    logger_log(msr->logger, LOGGER_DEBUG, "aeskeylen: %d", aeskeylen);
    logger_log(msr->logger, LOGGER_DEBUG, "aesivlen: %d", aesivlen);
    /* The audio session decodes without decryption: nothing keeps the key. */
    memset(aeskey, 0, sizeof(aeskey));
    memset(aesivbuf, 0, sizeof(aesivbuf));

    /* The result needs no check: on failure the response has already been marked for
       disconnecting. */
    renew_audio_session(conn, response);
    sdp_destroy(sdp);
}

/* Passes volume, progress, cover art and metadata on to the sound session, chosen by the exact
   Content-Type. Without a session they are dropped with a warning, and the request is still
   answered as a success. */
static void handle_set_parameter(msr_conn_t* conn, const char* ip, http_request_t* request)
{
    msr_t* msr = conn->msr;
    const char* content_type = http_request_get_header(request, "Content-Type");
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    if (content_type) {
        if (!strcmp(content_type, "text/parameters")) {
            /* The body is copied with a zero at its end, because the text functions below would
               otherwise read past it. */
            char* text = malloc((size_t)datalen + 1);
            if (text) {
                if (datalen > 0)
                    memcpy(text, data, (size_t)datalen);
                text[datalen] = '\0';
            }
            if (text && data && conn->rtp) {
                /* 8 and 10 are the lengths of the two prefixes. "progress: 100/200/300" gives
                   start 100, current 200 and end 300; a value that does not parse completely
                   changes nothing. */
                if (!strncmp(text, "volume: ", 8)) {
                    float volume = 0.0f;
                    if (sscanf(text + 8, "%f", &volume) == 1)
                        msr_rtp_set_volume(conn->rtp, volume);
                } else if (!strncmp(text, "progress: ", 10)) {
                    unsigned int start = 0, curr = 0, end = 0;
                    if (sscanf(text + 10, "%u/%u/%u", &start, &curr, &end) == 3)
                        msr_rtp_set_progress(conn->rtp, start, curr, end);
                }
            } else if (!conn->rtp) {
                logger_log(msr->logger, LOGGER_WARNING, "Audio session not initialized at SET_PARAMETER");
            }
            free(text);
        } else if (!strcmp(content_type, "image/jpeg") || !strcmp(content_type, "image/png")) {
            logger_log(msr->logger, LOGGER_INFO, "Got image data of %d bytes", datalen);
            if (conn->rtp)
                msr_rtp_set_coverart(conn->rtp, data, datalen);
            else
                logger_log(msr->logger, LOGGER_WARNING, "Audio session not initialized at SET_PARAMETER coverart");
        } else if (!strcmp(content_type, "application/x-dmap-tagged")) {
            logger_log(msr->logger, LOGGER_INFO, "Got metadata of %d bytes", datalen);
            if (conn->rtp)
                msr_rtp_set_metadata(conn->rtp, data, datalen);
            else
                logger_log(msr->logger, LOGGER_WARNING, "Audio session not initialized at SET_PARAMETER metadata");
        }
    }
    (void)http_request_get_header(request, "AspectRatio");
    /* Looked at whatever the content type is, even without one. Text that is no number counts as
       0. */
    const char* fullscreen = http_request_get_header(request, "SwitchFullscreen");
    if (fullscreen && msr->callbacks.video_switchFullscreen)
        msr->callbacks.video_switchFullscreen(ip, atoi(fullscreen));
}

static void handle_flush(msr_conn_t* conn, http_request_t* request)
{
    msr_t* msr = conn->msr;
    /* -1 tells the session that no sequence number came with the flush. */
    int next_seq = -1;
    const char* rtp_info = http_request_get_header(request, "RTP-Info");
    if (rtp_info) {
        logger_log(msr->logger, LOGGER_INFO, "Flush with RTP-Info: %s", rtp_info);
        /* strtol stops at the first character that is no digit, so "seq=1234;rtptime=5678" gives
           1234. "seq=70000" is out of range and gives -1. */
        if (!strncmp(rtp_info, "seq=", 4)) {
            /* Read like strtol, bounded: the session treats anything outside 0..65535 as empty. */
            long value = strtol(rtp_info + 4, NULL, 10);
            next_seq = (value >= 0 && value <= 65535) ? (int)value : -1;
        }
    }
    if (conn->rtp)
        msr_rtp_flush(conn->rtp, next_seq);
    else
        logger_log(msr->logger, LOGGER_WARNING, "Audio session not initialized at FLUSH");
}

/* Ends the mirrored screen in one of two ways. A body of the screen type closes the stream and
   then the whole connection, which releases its sound session too. A request without a body closes
   the stream and leaves the connection open. */
static void handle_teardown(msr_conn_t* conn, const char* ip, http_request_t* request, http_response_t* response)
{
    msr_t* msr = conn->msr;
    logger_log(msr->logger, LOGGER_INFO, "TEARDOWNnnn890");
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    if (data && datalen > 0) {
        setup_body body;
        read_setup_body(msr, &body, data, datalen);
        logger_log(msr->logger, LOGGER_INFO, "TEARDOWN type is %d", (int)body.type);
        if (body.type == STREAM_TYPE_MIRROR) {
            if (msr->callbacks.video_close)
                msr->callbacks.video_close(ip);
            logger_log(msr->logger, LOGGER_INFO, "connectioncloselalala");
            http_response_add_header(response, "Connection", "close");
            http_response_set_disconnect(response, 1);
        }
        if (body.root)
            plist_free(body.root);
    } else {
        /* The connection stays, but screen data no longer keeps it open; from now on only requests
           or sound data do. */
        conn->mirror_set_up = 0;
        if (msr->callbacks.video_close)
            msr->callbacks.video_close(ip);
    }
}

/* Handles one complete request, in this order: sign of life, password, common headers, the branch
   for the method, body. Returning with response_out untouched makes httpd send nothing and keep
   the connection. */
static void msr_handle_request(void* ptr, http_request_t* request, http_response_t** response_out)
{
    msr_conn_t* conn = ptr;
    msr_t* msr = conn->msr;
    const char* method = http_request_get_method(request);
    const char* url = http_request_get_url(request);
    const char* cseq = http_request_get_header(request, "CSeq");
    if (msr->callbacks.log_message && method)
        msr->callbacks.log_message("msr: ", method);
    /* A request without CSeq cannot be matched to an answer: none is sent. */
    if (!method || !cseq)
        return;
    if (!url)
        url = "";

    char ip[32];
    conn_ip(conn, ip, sizeof(ip));

    http_response_t* response = http_response_init("RTSP/1.0", 200, "OK");
    if (!response)
        return;

    /* A sender shows that it is still there through OPTIONS or the address /feedback, the latter
       with any method. Both may carry display changes in their headers. */
    if (!strcmp(method, "OPTIONS") || !strcmp(url, "/feedback")) {
        if (msr->callbacks.video_heart)
            msr->callbacks.video_heart(ip);
        const char* hdmi = http_request_get_header(request, "hdmi_statue");
        if (hdmi && msr->callbacks.video_hdmiStatue)
            msr->callbacks.video_hdmiStatue(ip, atoi(hdmi));
        const char* fullscreen = http_request_get_header(request, "SwitchFullscreen");
        if (fullscreen && msr->callbacks.video_switchFullscreen) {
            msr->callbacks.video_switchFullscreen(ip, atoi(fullscreen));
            if (msr->callbacks.log_message)
                msr->callbacks.log_message("isfullscreen: ", fullscreen);
        }
        (void)http_request_get_header(request, "AspectRatio");
    }

    /* Set only for a SETUP whose digest failed. It keeps the branches below from carrying that
       SETUP out, while the 401 still gets its CSeq and the other common headers. */
    int refused = 0;
    if (!strcmp(method, "SETUP") && msr->password[0] && conn->fpsetup) {
        const char* authorization = http_request_get_header(request, "Authorization");
        logger_log(msr->logger, LOGGER_DEBUG, "Our nonce: %s", conn->nonce);
        logger_log(msr->logger, LOGGER_DEBUG, "Authorization header %s", authorization ? "present" : "missing");
        if (digest_is_valid(DIGEST_REALM, msr->password, conn->nonce, method, url, authorization)) {
            logger_log(msr->logger, LOGGER_DEBUG, "Authentication successful!");
        } else {
            http_response_t* unauthorized = http_response_init("RTSP/1.0", 401, "Unauthorized");
            if (unauthorized) {
                http_response_destroy(response);
                response = unauthorized;
            }
            /* Room for 63 characters and the zero with the present realm and a nonce of 32; a
               realm more than 4 characters longer would be cut. */
            char value[68];
            snprintf(value, sizeof(value), "Digest realm=\"%s\", nonce=\"%s\"", DIGEST_REALM, conn->nonce);
            http_response_add_header(response, "WWW-Authenticate", value);
            logger_log(msr->logger, LOGGER_DEBUG, "Authentication unsuccessful, sending Unauthorized");
            refused = 1;
        }
    }

    http_response_add_header(response, "CSeq", cseq);
    http_response_add_header(response, "Apple-Jack-Status", "connected; type=analog");

    /* body is allocated by libplist and released at the end; fixed_body points to constant text
       and must not be freed. */
    char* body = NULL;
    uint32_t body_len = 0;
    const char* fixed_body = NULL;
    const char* challenge = http_request_get_header(request, "Apple-Challenge");
    /* The first branch that fits ends the chain: a request with a challenge gets the signature,
       and its method is not looked at any more. */
    if (!refused && challenge) {
        char signature[512];
        memset(signature, 0, sizeof(signature));
        /* The signature covers the local address that the sender reached and the hardware address
           from msr_start. If signing fails the header goes out empty, not with whatever was left
           in the buffer. */
        if (rsakey_sign(msr->rsakey, signature, sizeof(signature), challenge, conn->local, conn->locallen,
                        msr->hwaddr, msr->hwaddrlen) < 0)
            signature[0] = '\0';
        http_response_add_header(response, "Apple-Response", signature);
    } else if (!strcmp(method, "POST") && !strcmp(url, "/fp-setup")) {
        conn->fpsetup = 1;
    } else if (!strcmp(method, "POST") && !strcmp(url, "/pair-setup")) {
    } else if (!strcmp(method, "POST") && !strcmp(url, "/pair-verify")) {
        int datalen = 0;
        const char* data = http_request_get_data(request, &datalen);
        if (data && datalen > 0)
            logger_log(msr->logger, LOGGER_DEBUG, "%s %d %d", method, datalen, (unsigned char)data[0]);
    } else if (refused) {
    } else if (!strcmp(method, "OPTIONS")) {
        const char* ppt = http_request_get_header(request, "PPTSlideShow");
        if (ppt) {
            const int value = atoi(ppt);
            /* The stored value starts at 0, so a first header of "0" is not reported. */
            if (value != conn->ppt_slide_show) {
                conn->ppt_slide_show = value;
                if (msr->callbacks.video_pptSlideShow)
                    msr->callbacks.video_pptSlideShow(ip, value);
            }
        }
        http_response_add_header(response, "Public",
                                 "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER");
    } else if (!strcmp(method, "ANNOUNCE")) {
        handle_announce(conn, request, response);
    } else if (!strcmp(method, "SETUP")) {
        int datalen = 0;
        /* Only the length is wanted here. A SETUP without a body skips handle_setup and gets a
           plain success without a Session header. */
        http_request_get_data(request, &datalen);
        if (datalen > 0)
            handle_setup(conn, ip, request, response, &body, &body_len);
    } else if (!strcmp(method, "GET") && !strcmp(url, "/info")) {
    } else if (!strcmp(method, "SET_PARAMETER")) {
        handle_set_parameter(conn, ip, request);
    } else if (!strcmp(method, "FLUSH")) {
        handle_flush(conn, request);
    } else if (!strcmp(method, "TEARDOWN")) {
        handle_teardown(conn, ip, request, response);
    } else if (!strcmp(method, "RECORD")) {
        http_response_add_header(response, "Audio-Latency", "3750");
    } else if (!strcmp(method, "GET_PARAMETER")) {
        http_response_add_header(response, "Content-Type", "text/parameters");
        /* A constant answer, independent of the volume set through SET_PARAMETER. */
        fixed_body = "volume: -2.010000\r\n";
    }

    /* One of the three calls always runs, because httpd may fetch the data of a finished response
       only. */
    if (body && body_len > 0)
        http_response_finish(response, body, (int)body_len);
    else if (fixed_body)
        http_response_finish(response, fixed_body, (int)strlen(fixed_body));
    else
        http_response_finish(response, NULL, 0);
    if (body)
        plist_to_bin_free(body);
    *response_out = response;
}

/* Builds a receiver that is not running yet. Each failure releases what was created before it, in
   reverse order, and returns NULL. */
msr_t* msr_init(int max_clients, const msr_callbacks* callbacks, const char* pemkey, void* unused)
{
    (void)unused;
    assert(callbacks);
    assert(pemkey);
    assert(max_clients > 0);
    assert(max_clients < 100);
    /* Only the three sound callbacks are required; the others are tested where they are used. */
    if (!callbacks->audio_init || !callbacks->audio_process || !callbacks->audio_destroy)
        return NULL;
    msr_t* msr = calloc(1, sizeof(msr_t));
    if (!msr)
        return NULL;
    msr->logger = logger_init();
    httpd_callbacks_t httpd_cbs;
    memset(&httpd_cbs, 0, sizeof(httpd_cbs));
    httpd_cbs.opaque = msr;
    httpd_cbs.conn_init = conn_init;
    httpd_cbs.conn_request = msr_handle_request;
    httpd_cbs.conn_destroy = msr_release_connection;
    httpd_cbs.conn_data_arrived_ms = msr_connection_data_arrived_ms;
    msr->httpd = httpd_init(msr->logger, &httpd_cbs, max_clients);
    if (!msr->httpd) {
        logger_destroy(msr->logger);
        free(msr);
        return NULL;
    }
    /* Filling this in after httpd_init is early enough: no request can arrive before msr_start
       starts the thread. */
    msr->callbacks = *callbacks;
    msr->rsakey = rsakey_init_pem(pemkey);
    if (!msr->rsakey) {
        httpd_destroy(msr->httpd);
        logger_destroy(msr->logger);
        free(msr);
        return NULL;
    }
    pthread_mutex_init(&msr->mirror_data_mutex, NULL);
    return msr;
}

msr_t* msr_init_from_keyfile(int max_clients, const msr_callbacks* callbacks, const char* keyfile, void* unused)
{
    char* pem = NULL;
    if (utils_read_file(&pem, keyfile) < 0 || !pem)
        return NULL;
    msr_t* msr = msr_init(max_clients, callbacks, pem, unused);
    /* Freed right after use, so rsakey_init_pem must not hold on to the text. */
    free(pem);
    return msr;
}

int msr_start(msr_t* msr, unsigned short* port, const unsigned char* hwaddr, int hwaddrlen)
{
    assert(msr);
    assert(port);
    /* A length above 6 would overrun the stored address. Length 0 is allowed and needs no pointer. */
    if (hwaddrlen < 0 || hwaddrlen > MAX_HWADDR_LEN || (hwaddrlen && !hwaddr))
        return -1;
    if (hwaddrlen)
        memcpy(msr->hwaddr, hwaddr, (size_t)hwaddrlen);
    msr->hwaddrlen = hwaddrlen;
    return httpd_start(msr->httpd, port);
}

int msr_is_running(msr_t* msr)
{
    assert(msr);
    return httpd_is_running(msr->httpd);
}

/* Once the server thread has been joined its connections are released too. The receiver can then
   be started again. */
void msr_stop(msr_t* msr)
{
    assert(msr);
    httpd_stop(msr->httpd);
}

/* Reaches one connection of this address, and the server thread closes it a little later, not
   within this call. */
void msr_reset(msr_t* msr, const char* ip)
{
    assert(msr);
    http_reset(msr->httpd, ip);
}

void msr_set_log_level(msr_t* msr, int level)
{
    assert(msr);
    logger_set_level(msr->logger, level);
}

void msr_set_log_callback(msr_t* msr, logger_callback_t callback, void* cls)
{
    assert(msr);
    logger_set_callback(msr->logger, callback, cls);
}

int msr_set_password(msr_t* msr, const char* password)
{
    assert(msr);
    memset(msr->password, 0, sizeof(msr->password));
    if (!password)
        return 0;
    if (strlen(password) > MAX_PASSWORD_LEN)
        return -1;
    /* At the full length of 6 strncpy writes no zero; the seventh byte still has the one from the
       memset above. */
    strncpy(msr->password, password, MAX_PASSWORD_LEN);
    logger_log(msr->logger, LOGGER_INFO, "A password was set");
    return 0;
}

void msr_set_device_handler(msr_t* msr, void* handler)
{
    (void)msr;
    (void)handler;
}

void msr_set_idle_timeout(msr_t* msr, int milliseconds)
{
    assert(msr);
    httpd_set_idle_timeout(msr->httpd, milliseconds);
}

/* To be called for arriving bytes of the screen stream, from whichever thread reads them. ip has
   to be written in the plain dotted form that conn_ip produces, or it matches no connection. */
void msr_mirror_data_arrived(msr_t* msr, const char* ip)
{
    assert(msr);
    if (!ip)
        return;
    const long long now = utils_monotonic_ms();
    pthread_mutex_lock(&msr->mirror_data_mutex);
    snprintf(msr->mirror_data_ip, sizeof(msr->mirror_data_ip), "%s", ip);
    msr->mirror_data_ms = now;
    pthread_mutex_unlock(&msr->mirror_data_mutex);
}

void msr_destroy(msr_t* msr)
{
    if (!msr)
        return;
    /* Ends the server thread first, as its requests use the key, the mutex and the logger. The
       logger goes last, because the server logs through it. */
    msr_stop(msr);
    httpd_destroy(msr->httpd);
    pthread_mutex_destroy(&msr->mirror_data_mutex);
    rsakey_destroy(msr->rsakey);
    logger_destroy(msr->logger);
    free(msr);
}
