#ifndef TCPSERVER_H
#define TCPSERVER_H

// The mirror stream server: the TCP listener (port 51030 in the product) that takes the
// screen stream of the connected receiver and feeds it to the de-framer
// (mirror_video_handler). One sender is served at a time: a newly accepted sender replaces
// the current one. Peers that msr_peer_allowed refuses (in the product: anyone but the
// receiver this PC is connected to) are closed at once, and a sender that stops being
// allowed (this PC left it) loses its connection within about a second. The lines a
// sender or a stranger can make it repeat (per connection, per refusal, per frame in the
// de-framer) have budgets; what they held back is logged once the port has been quiet for
// a poll period.
//
// Threads: create, start, stop and destroy run on the caller's thread (start and stop
// under the server's mutex); the server thread, which start makes and stop joins, runs
// the accept and receive loop, the de-framer and the calls into the de-framer's owner.

#include "msr_thread.h"

typedef struct tag_tcpserver tag_tcpserver;

// Port 0 lets the system choose (tests); handler may be null (connections are drained).
tag_tcpserver* tcpserver_create(int port, void* handler);
// The same with the function that starts the server thread (tests make it fail).
tag_tcpserver* tcpserver_create_with_thread_starter(int port, void* handler, msr_thread_starter start_thread);
// Opens the listening socket (once) and starts the server thread. Failures (socket,
// listen, a thread that cannot be made) are logged; the server then does not run, and
// stop and destroy still work.
void tcpserver_start(tag_tcpserver* server);
// Returns after the server thread has ended; the listening socket stays open.
void tcpserver_stop(tag_tcpserver* server);
// Frees the server; a running server is stopped first and its socket closed.
void tcpserver_destroy(tag_tcpserver* server);

// The bound port once started (0 before).
int tcpserver_port(const tag_tcpserver* server);
// Connections open right now.
int tcpserver_connections(const tag_tcpserver* server);

// Called on the server thread with the sender's address text whenever stream bytes arrive
// from it: the RTSP server keeps a mirrored-screen session only while its stream flows.
typedef void (*tcpserver_data_hook)(void* opaque, const char* peer);
// Set before tcpserver_start; a null hook reports nothing.
void tcpserver_set_data_hook(tag_tcpserver* server, tcpserver_data_hook hook, void* opaque);

#endif // TCPSERVER_H
