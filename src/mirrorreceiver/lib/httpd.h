#ifndef MSR_HTTPD_H
#define MSR_HTTPD_H

/* The connection layer under the RTSP server: one listening IPv4 TCP socket, one server
 * thread that polls every connection, assembly of each connection's bytes into requests,
 * and three calls into the owner per connection (opened, request complete, closed).
 * Peers that msr_peer_allowed refuses are closed at once, before a byte is read or sent,
 * and a served peer that stops being allowed loses its connections at its next request or
 * at the next look at the connections (about once a second), whichever comes first.
 *
 * A connection is closed once nothing has arrived on it for the idle time: no complete
 * request (bytes that never complete one do not count) and none of the stream or sound
 * data that the owner reports for it (conn_data_arrived_ms).
 *
 * Replies are never waited for: a peer that stops reading them is closed at the first reply
 * its socket no longer takes, so that no peer can hold the one server thread.
 *
 * Threads: httpd_init/start/stop/destroy and the setters run on the owner's thread; the
 * owner's callbacks and the peer filter run on the server thread, one at a time. */

#include "http_request.h"
#include "http_response.h"
#include "logger.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct httpd_callbacks_s {
    void* opaque;
    void* (*conn_init)(void* opaque, unsigned char* local, int locallen, unsigned char* remote, int remotelen);
    void (*conn_request)(void* ptr, http_request_t* request, http_response_t** response);
    void (*conn_destroy)(void* ptr);
    /* Nothing sets or calls this slot. */
    void (*conn_datafeed)(void* ptr, unsigned char* data, int len);
    /* When stream or sound data of the connection's sessions last arrived
     * (utils_monotonic_ms), 0 when none has: such data keeps a connection that sends no
     * requests open, and nothing else does. May be empty. */
    long long (*conn_data_arrived_ms)(void* ptr);
} httpd_callbacks_t;

/* How long a connection may go without a complete request or data of its sessions
 * (conn_data_arrived_ms) before it is closed. */
#define HTTPD_DEFAULT_IDLE_TIMEOUT_MS 30000

typedef struct httpd_s httpd_t;

httpd_t* httpd_init(logger_t* logger, httpd_callbacks_t* callbacks, int max_connections);
/* 1 started, 0 already running, -1 socket, bind or thread failure, -2 listen failure. */
int httpd_start(httpd_t* httpd, unsigned short* port);
int httpd_stop(httpd_t* httpd);
int httpd_is_running(httpd_t* httpd);
void httpd_destroy(httpd_t* httpd);
void http_reset(httpd_t* httpd, const char* ip);
void httpd_clear_connection(httpd_t* httpd);

void httpd_set_idle_timeout(httpd_t* httpd, int milliseconds);

#ifdef __cplusplus
}
#endif

#endif
