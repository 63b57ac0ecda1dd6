#ifndef MSR_HTTPD_H
#define MSR_HTTPD_H

/* The connection layer under the RTSP server: one listening IPv4 TCP socket, one server
 * thread that polls every connection, assembly of each connection's bytes into requests,
 * and three calls into the owner per connection (opened, request complete, closed).
 * Peers that msr_peer_allowed refuses are closed at once, before a byte is read or sent,
 * and a served peer that stops being allowed loses its connection at its next request.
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
    /* Nonzero while the connection carries something live (a stream, a sound session):
     * the idle time-out spares it however long it stays silent. May be empty. */
    int (*conn_keep_alive)(void* ptr);
} httpd_callbacks_t;

/* How long a connection may stay silent before it is closed, unless the owner keeps it
 * alive (conn_keep_alive). */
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
