/*
 * Runs a small TCP server on one thread. httpd_start opens the listening socket and starts
 * httpd_thread, which polls that socket, a wake pipe and the open connections together. A new peer
 * passes the filter and takes a free slot in a table of fixed size; its bytes go through
 * handle_data, which builds a request, hands it to the owner's conn_request and sends the reply.
 * run_mutex guards the run flags, the idle time and the slot fields that http_reset reads from
 * other threads. httpd_stop must join the thread before httpd_destroy frees the table.
 */
#define _GNU_SOURCE
#include "httpd.h"

#include "msr_peer.h"
#include "netutils.h"
#include "utils.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* One pass of the server loop waits at most this long (about the time httpd_stop needs). */
#define POLL_PERIOD_MS 1005
/* How often the connections are looked at for their idle time and their peer. */
#define SWEEP_PERIOD_MS 1000
/* The most taken from one connection per pass. A longer request arrives over several passes, its
   parser waiting in the connection's slot in between. */
#define READ_CHUNK 1024

/* One slot of the connection table, reused after its connection closes. connected,
   reset_requested, socket_fd and ip change under run_mutex, because http_reset looks at them from
   other threads; the other fields are used without the lock. */
typedef struct http_connection_s {
    int connected;
    /* Set by http_reset and cleared at the top of a server pass, which then does the closing
       itself. */
    int reset_requested;
    int socket_fd;
    void* user_data;
    char ip[32];
    /* The request being assembled, or NULL between requests. */
    http_request_t* request;
    long long last_request_ms; /* or when it was accepted */
} http_connection_t;

struct httpd_s {
    logger_t* logger;
    httpd_callbacks_t callbacks;
    int max_connections;
    /* The number of slots in use. Once it reaches max_connections the listening socket is left out
       of the poll. */
    int open_connections;
    http_connection_t* connections;

    /* running is the wish and joined is the fact: between the moment httpd_stop clears running and
       the end of its join, both are 0. httpd_start refuses to start in that state, and
       httpd_is_running still reports 1. */
    int running;
    int joined;
    pthread_t thread;
    int have_thread;
    pthread_mutex_t run_mutex;

    int idle_timeout_ms;

    /* -1 while there is no listening socket. The server thread closes it on its way out. */
    int server_fd;
    /* httpd_stop writes a byte here so that the thread's poll returns at once instead of
       at the end of its period: the program's exit waits for this thread. */
    int wake_fds[2];
};

/* Copies the callback table, so the caller's may go away afterwards, but only borrows the logger,
   which must outlive the server. No socket is opened and no thread started here. */
httpd_t* httpd_init(logger_t* logger, httpd_callbacks_t* callbacks, int max_connections)
{
    assert(logger);
    assert(callbacks);
    assert(max_connections > 0);
    httpd_t* httpd = calloc(1, sizeof(httpd_t));
    if (!httpd)
        return NULL;
    /* Zero-filled, so every slot starts out free. */
    httpd->connections = calloc((size_t)max_connections, sizeof(http_connection_t));
    if (!httpd->connections) {
        free(httpd);
        return NULL;
    }
    httpd->logger = logger;
    httpd->callbacks = *callbacks;
    httpd->max_connections = max_connections;
    httpd->running = 0;
    /* There is no thread to wait for yet; with 0 here the first httpd_start would take the server
       for one still stopping and refuse. */
    httpd->joined = 1;
    httpd->server_fd = -1;
    httpd->idle_timeout_ms = HTTPD_DEFAULT_IDLE_TIMEOUT_MS;
    /* Non-blocking at both ends: the write in httpd_stop cannot hang on a full pipe, and the loop
       that drains it ends when the pipe is empty. */
    if (pipe2(httpd->wake_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        httpd->wake_fds[0] = httpd->wake_fds[1] = -1; /* the stop then waits for the poll period */
    pthread_mutex_init(&httpd->run_mutex, NULL);
    return httpd;
}

void httpd_set_idle_timeout(httpd_t* httpd, int milliseconds)
{
    assert(httpd);
    pthread_mutex_lock(&httpd->run_mutex);
    /* Zero or a negative value restores the default of 30000. The thread copies the value at the
       top of each pass, so a change applies from the next one. */
    httpd->idle_timeout_ms = milliseconds > 0 ? milliseconds : HTTPD_DEFAULT_IDLE_TIMEOUT_MS;
    pthread_mutex_unlock(&httpd->run_mutex);
}

/* Only the receiver this PC is connected to is served (the filter of msr_peer). */
static int peer_allowed(httpd_t* httpd, const char* ip)
{
    (void)httpd;
    /* A missing or empty address is refused without asking the filter; add_connection leaves the
       text empty when the address is not four bytes long. */
    return ip && *ip && msr_peer_allowed(ip);
}

/* When anything last arrived that keeps the connection: a complete request, or data of
 * the sessions it set up. */
static long long last_arrival_ms(httpd_t* httpd, http_connection_t* connection)
{
    /* The later of the two times counts: with the last request at 5000 and data at 9000 the result
       is 9000, and with no data yet (0) it stays 5000. */
    long long last = connection->last_request_ms;
    if (httpd->callbacks.conn_data_arrived_ms) {
        const long long data = httpd->callbacks.conn_data_arrived_ms(connection->user_data);
        if (data > last)
            last = data;
    }
    return last;
}

/* Ends a connection and frees its slot. The owner's conn_destroy runs before the socket is closed
   and without run_mutex held. The lock is taken further down, so a caller that already holds it
   would deadlock. */
static void remove_connection(httpd_t* httpd, http_connection_t* connection)
{
    if (connection->request) {
        http_request_destroy(connection->request);
        connection->request = NULL;
    }
    if (httpd->callbacks.conn_destroy)
        httpd->callbacks.conn_destroy(connection->user_data);
    connection->user_data = NULL;
    shutdown(connection->socket_fd, SHUT_WR);
    close(connection->socket_fd);
    /* http_reset reads the table from other threads. */
    pthread_mutex_lock(&httpd->run_mutex);
    /* With -1 here, an entry polled earlier for this slot no longer matches its descriptor and is
       skipped. */
    connection->socket_fd = -1;
    connection->connected = 0;
    pthread_mutex_unlock(&httpd->run_mutex);
    httpd->open_connections--;
}

/* Takes over fd: it ends up in the first free slot or is closed here, so the caller must not touch
   it afterwards. */
static void add_connection(httpd_t* httpd, int fd, unsigned char* local, int local_len, unsigned char* remote,
                           int remote_len)
{
    http_connection_t* connection = NULL;
    for (int i = 0; i < httpd->max_connections; i++) {
        if (!httpd->connections[i].connected) {
            connection = &httpd->connections[i];
            break;
        }
    }
    /* The loop accepts at most one connection per pass, and only polls for it while a slot is
       free, so this is a backstop for the table's bounds. */
    if (!connection) {
        logger_log(httpd->logger, LOGGER_WARNING, "Max connections reached");
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return;
    }
    /* Address, descriptor and flag change together under the lock, so http_reset never compares
       against a half-written address. */
    pthread_mutex_lock(&httpd->run_mutex);
    memset(connection->ip, 0, sizeof(connection->ip));
    if (remote_len == 4)
        snprintf(connection->ip, sizeof(connection->ip), "%d.%d.%d.%d", remote[0], remote[1], remote[2], remote[3]);
    connection->socket_fd = fd;
    connection->connected = 1;
    connection->reset_requested = 0;
    pthread_mutex_unlock(&httpd->run_mutex);
    httpd->open_connections++;
    connection->request = NULL;
    /* Accepting counts as the first arrival; otherwise the slot's old or zero time could make the
       next sweep close the new connection as idle. */
    connection->last_request_ms = utils_monotonic_ms();
    /* Called with run_mutex released, so the owner's code does not run under it. The result is
       passed back to the owner with each later call for this connection. */
    connection->user_data = httpd->callbacks.conn_init(httpd->callbacks.opaque, local, local_len, remote, remote_len);
    /* The owner gave out nothing, so conn_destroy is not called; only the count, the slot and the
       socket are undone. */
    if (!connection->user_data) {
        logger_log(httpd->logger, LOGGER_ERR, "Error initializing HTTP request handler");
        httpd->open_connections--;
        pthread_mutex_lock(&httpd->run_mutex);
        connection->connected = 0;
        pthread_mutex_unlock(&httpd->run_mutex);
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

/* Accepts one connection. A failure never ends the server: the peer may have gone
 * already, or descriptors may be short for a moment. */
static void accept_connection(httpd_t* httpd)
{
    struct sockaddr_storage remote;
    socklen_t remote_len = sizeof(remote);
    /* SOCK_CLOEXEC is set in the same step, leaving no gap in which a child process could inherit
       the socket. On Linux the new socket does not take over O_NONBLOCK from the listening one,
       which is why send_reply asks for MSG_DONTWAIT on each send. */
    int fd = accept4(httpd->server_fd, (struct sockaddr*)&remote, &remote_len, SOCK_CLOEXEC);
    if (fd < 0) {
        /* Saved first, since logging may change errno. EAGAIN here means that the peer went away
           between poll and accept, which is no error. */
        const int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
            logger_log(httpd->logger, LOGGER_ERR, "error happened %s  %d", "httpd_accept_connection", error);
            /* Out of descriptors: give the others a moment instead of spinning. */
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                poll(NULL, 0, 100);
        }
        return;
    }
    struct sockaddr_storage local;
    socklen_t local_len = sizeof(local);
    /* Finds the local address that the peer reached. The owner gets it in conn_init, and in msr.c
       it becomes part of the signed answer to a challenge. */
    if (getsockname(fd, (struct sockaddr*)&local, &local_len) < 0) {
        close(fd);
        logger_log(httpd->logger, LOGGER_ERR, "error happened %s  %d", "httpd_accept_connection", errno);
        return;
    }
    int remote_addr_len = 0;
    int local_addr_len = 0;
    unsigned char* remote_addr = netutils_get_address(&remote, &remote_addr_len);
    unsigned char* local_addr = netutils_get_address(&local, &local_addr_len);
    char ip[32] = "";
    if (remote_addr && remote_addr_len == 4)
        snprintf(ip, sizeof(ip), "%d.%d.%d.%d", remote_addr[0], remote_addr[1], remote_addr[2], remote_addr[3]);
    /* Only four-byte remote addresses are served. The local address merely has to be readable; its
       length goes to the owner as it is. */
    if (!remote_addr || remote_addr_len != 4 || !local_addr || !peer_allowed(httpd, ip)) {
        logger_log(httpd->logger, LOGGER_INFO, "Refused connection from %s", ip);
        close(fd);
        return;
    }
    logger_log(httpd->logger, LOGGER_INFO, "Accepted %s client on socket %d", "IPv4", fd);
    add_connection(httpd, fd, local_addr, local_addr_len, remote_addr, remote_addr_len);
}

/* Hands a reply to the socket without waiting. A sender reads each reply before it sends
 * its next request, so a reply always fits in the socket's send buffer; one that does not
 * means the peer has stopped reading its replies. Waiting for such a peer would stall
 * every other connection, the idle sweep and the server's stop, since this one thread
 * serves them all: the reply is given up instead (-1), and the connection with it. */
static int send_reply(int fd, const char* data, int length)
{
    int sent = 0;
    while (sent < length) {
        /* A short send moves on to the rest: of 300 bytes with 200 taken, the next call offers 100
           from offset 200. MSG_NOSIGNAL turns a write to a vanished peer into an error instead of
           a SIGPIPE that would end the process. */
        ssize_t n = send(fd, data + sent, (size_t)(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        /* This includes EAGAIN, a full send buffer. The peer may then have got part of the reply,
           so the stream cannot be carried on and the caller has to close it. */
        if (n <= 0)
            return -1;
        sent += (int)n;
    }
    return 0;
}

/* Feeds one received chunk; returns 0 to keep the connection, -1 to close it. */
static int handle_data(httpd_t* httpd, http_connection_t* connection, const char* data, int length)
{
    /* Loops because one chunk may hold the end of one request and the start of the next. If the
       first request ends after 300 of 1024 bytes, left is 724, and those bytes go to a new parser
       in the next round. */
    while (length > 0) {
        if (!connection->request) {
            connection->request = http_request_init();
            if (!connection->request)
                return -1;
        }
        int left = http_request_add_data(connection->request, data, length);
        /* A count outside 0..length would move the data pointer out of the buffer. */
        if (left < 0 || left > length)
            return -1;
        data += length - left;
        length = left;

        if (http_request_has_error(connection->request)) {
            /* A peer that cannot frame its requests gets nothing more from us. */
            logger_log(httpd->logger, LOGGER_WARNING, "Error in parsing: %s %d",
                       http_request_get_error_name(connection->request),
                       URL_CHECK_FAILED(http_request_get_url(connection->request)));
            return -1;
        }
        /* The parser stays in the slot and goes on with the next chunk. */
        if (!http_request_is_complete(connection->request)) {
            logger_log(httpd->logger, LOGGER_DEBUG, "Request not complete, waiting for more data...");
            return 0;
        }
        connection->last_request_ms = utils_monotonic_ms();
        /* Asked before the callback, so that a request from a peer dropped in the meantime is not
           acted on. */
        if (!peer_allowed(httpd, connection->ip)) {
            logger_log(httpd->logger, LOGGER_INFO, "Peer %s is no longer served", connection->ip);
            return -1;
        }

        http_response_t* response = NULL;
        httpd->callbacks.conn_request(connection->user_data, connection->request, &response);
        /* A parser serves one request. Clearing the pointer makes the following bytes start a new
           one, and keeps remove_connection from destroying it twice. */
        http_request_destroy(connection->request);
        connection->request = NULL;
        /* The owner may choose not to answer. The connection stays open and the rest of the chunk
           is still read. */
        if (!response) {
            logger_log(httpd->logger, LOGGER_DEBUG, "Didn't get response");
            continue;
        }
        int datalen = 0;
        const char* reply = http_response_get_data(response, &datalen);
        if (send_reply(connection->socket_fd, reply, datalen) < 0) {
            logger_log(httpd->logger, LOGGER_WARNING,
                       "Reply not taken on socket %d (the peer does not read its replies, or has gone): closing",
                       connection->socket_fd);
            http_response_destroy(response);
            return -1;
        }
        /* Looked at only after the reply has gone to the socket, so the peer is sent its answer
           before the close. Bytes left in the chunk are dropped. */
        const int disconnect = http_response_get_disconnect(response);
        http_response_destroy(response);
        if (disconnect) {
            logger_log(httpd->logger, LOGGER_INFO, "Disconnecting on software request");
            return -1;
        }
    }
    return 0;
}

/* Closes the connections of peers no longer served, and those on which nothing has
 * arrived for the idle time, so that neither a receiver this PC has left nor silent peers
 * can hold entries. A sound or mirrored-screen session that was set up but sends nothing
 * keeps nothing: only its data arriving does. */
static void sweep_connections(httpd_t* httpd, long long now, int idle_timeout)
{
    /* Removing a connection only marks its slot free and moves nothing, so the walk can go on. */
    for (int i = 0; i < httpd->max_connections; i++) {
        http_connection_t* connection = &httpd->connections[i];
        if (!connection->connected)
            continue;
        if (!peer_allowed(httpd, connection->ip)) {
            logger_log(httpd->logger, LOGGER_INFO,
                       "Closing the connection of %s, a peer no longer served, on socket %d", connection->ip,
                       connection->socket_fd);
            remove_connection(httpd, connection);
        } else if (now - last_arrival_ms(httpd, connection) > idle_timeout) {
            logger_log(httpd->logger, LOGGER_INFO, "Closing idle connection on socket %d", connection->socket_fd);
            remove_connection(httpd, connection);
        }
    }
}

/* The server thread. A pass copies the shared flags, carries out resets, sweeps when due, builds
   the poll list anew from the table, and then serves what is ready. */
static void* httpd_thread(void* arg)
{
    httpd_t* httpd = arg;
    /* Two entries more than the table, for the wake pipe and the listening socket: 4 connections
       need up to 6. owners runs parallel to fds and holds -2 for the pipe, -1 for the listening
       socket, or else the slot index. */
    struct pollfd* fds = calloc((size_t)httpd->max_connections + 2, sizeof(struct pollfd));
    int* owners = calloc((size_t)httpd->max_connections + 2, sizeof(int));
    if (!fds || !owners) {
        logger_log(httpd->logger, LOGGER_ERR, "Error in select");
        goto out;
    }

    long long last_sweep_ms = 0;
    for (;;) {
        /* What other threads may change is copied in one go and the lock released, because
           remove_connection below takes it again. */
        pthread_mutex_lock(&httpd->run_mutex);
        const int running = httpd->running;
        const int idle_timeout = httpd->idle_timeout_ms;
        int resets[128];
        int reset_count = 0;
        /* At most 128 resets fit in one pass; slots beyond that keep their flag and are found in
           the next. */
        for (int i = 0; i < httpd->max_connections && reset_count < 128; i++) {
            if (httpd->connections[i].connected && httpd->connections[i].reset_requested) {
                httpd->connections[i].reset_requested = 0;
                resets[reset_count++] = i;
            }
        }
        pthread_mutex_unlock(&httpd->run_mutex);
        if (!running)
            break;
        for (int r = 0; r < reset_count; r++) {
            remove_connection(httpd, &httpd->connections[resets[r]]);
            logger_log(httpd->logger, LOGGER_INFO, "reset connecttion.......\n");
        }

        const long long now = utils_monotonic_ms();
        if (now - last_sweep_ms >= SWEEP_PERIOD_MS) {
            last_sweep_ms = now;
            sweep_connections(httpd, now, idle_timeout);
        }

        int nfds = 0;
        if (httpd->wake_fds[0] >= 0) {
            fds[nfds].fd = httpd->wake_fds[0];
            fds[nfds].events = POLLIN;
            fds[nfds].revents = 0;
            owners[nfds++] = -2;
        }
        /* With a full table a waiting peer would keep this socket readable and poll would return
           at once, over and over. Left out, new peers wait in the listen queue until a slot is
           free. */
        const int listening = httpd->open_connections < httpd->max_connections && httpd->server_fd >= 0;
        if (listening) {
            fds[nfds].fd = httpd->server_fd;
            fds[nfds].events = POLLIN;
            fds[nfds].revents = 0;
            owners[nfds++] = -1;
        }
        for (int i = 0; i < httpd->max_connections; i++) {
            if (!httpd->connections[i].connected)
                continue;
            fds[nfds].fd = httpd->connections[i].socket_fd;
            fds[nfds].events = POLLIN;
            fds[nfds].revents = 0;
            owners[nfds++] = i;
        }

        /* The timeout is slightly longer than the sweep period, so each pass after a quiet wait
           also sweeps. */
        int ready = poll(fds, (nfds_t)nfds, POLL_PERIOD_MS);
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            logger_log(httpd->logger, LOGGER_ERR, "Error in select");
            break;
        }

        for (int k = 0; k < nfds; k++) {
            if (!fds[k].revents)
                continue;
            /* Empties the pipe, or the next poll would return at once. The stop itself is noticed
               through running at the top of the next pass. */
            if (owners[k] == -2) {
                char drained[16];
                while (read(httpd->wake_fds[0], drained, sizeof(drained)) > 0) {
                }
                continue;
            }
            if (owners[k] < 0) {
                accept_connection(httpd);
                continue;
            }
            http_connection_t* connection = &httpd->connections[owners[k]];
            /* The slot may have been emptied or filled again since the list was built; the event
               belongs to it only while the descriptor is the same. */
            if (!connection->connected || connection->socket_fd != fds[k].fd)
                continue;
            char buffer[READ_CHUNK];
            /* One read per ready connection and pass, so a busy peer cannot keep the others
               waiting. Hang-ups and errors also land here, since poll reports them unasked, and
               recv then returns 0 or the error. */
            ssize_t got = recv(connection->socket_fd, buffer, sizeof(buffer), 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                logger_log(httpd->logger, LOGGER_DEBUG, "Connection closed for socket %d", connection->socket_fd);
                remove_connection(httpd, connection);
                continue;
            }
            if (handle_data(httpd, connection, buffer, (int)got) < 0)
                remove_connection(httpd, connection);
        }
    }

/* Reached after a stop, a failed poll or a failed allocation. The remaining connections are closed
   on this thread, so once httpd_stop has joined it no further conn_destroy comes from here. */
out:
    for (int i = 0; i < httpd->max_connections; i++) {
        if (httpd->connections[i].connected) {
            logger_log(httpd->logger, LOGGER_INFO, "Removing connection for socket %d", httpd->connections[i].socket_fd);
            remove_connection(httpd, &httpd->connections[i]);
        }
    }
    if (httpd->server_fd >= 0) {
        close(httpd->server_fd);
        httpd->server_fd = -1;
    }
    free(fds);
    free(owners);
    logger_log(httpd->logger, LOGGER_INFO, "Exiting session HTTP thread,Mirror can't running!");
    return NULL;
}

/* Holds run_mutex throughout, so the new thread, which takes it at the top of its first pass,
   finds the flags already settled. */
int httpd_start(httpd_t* httpd, unsigned short* port)
{
    assert(httpd);
    assert(port);
    pthread_mutex_lock(&httpd->run_mutex);
    /* Also refuses while an earlier thread is still being joined, since that thread has yet to
       close its own socket. */
    if (httpd->running || !httpd->joined) {
        pthread_mutex_unlock(&httpd->run_mutex);
        return 0;
    }
    int fd = netutils_init_socket(port, 0, 0);
    if (fd < 0) {
        logger_log(httpd->logger, LOGGER_ERR, "Error initialising socket %d", errno);
        pthread_mutex_unlock(&httpd->run_mutex);
        return -1;
    }
    if (listen(fd, 5) < 0) {
        logger_log(httpd->logger, LOGGER_ERR, "Error listening to IPv4 socket");
        close(fd);
        pthread_mutex_unlock(&httpd->run_mutex);
        return -2;
    }
    /* A peer that resets between poll and accept must not block the server thread. */
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    httpd->server_fd = fd;
    logger_log(httpd->logger, LOGGER_INFO, "Initialized server socket(s)");
    httpd->running = 1;
    httpd->joined = 0;
    httpd->have_thread = pthread_create(&httpd->thread, NULL, httpd_thread, httpd) == 0;
    if (!httpd->have_thread) {
        /* Without a thread nothing would ever serve: say so instead of reporting a start. */
        logger_log(httpd->logger, LOGGER_ERR, "Error creating the server thread");
        close(httpd->server_fd);
        httpd->server_fd = -1;
        /* Puts the flags back as they were before the call, so that a later start can try again. */
        httpd->running = 0;
        httpd->joined = 1;
        pthread_mutex_unlock(&httpd->run_mutex);
        return -1;
    }
    pthread_mutex_unlock(&httpd->run_mutex);
    return 1;
}

int httpd_is_running(httpd_t* httpd)
{
    assert(httpd);
    pthread_mutex_lock(&httpd->run_mutex);
    const int running = httpd->running || !httpd->joined;
    pthread_mutex_unlock(&httpd->run_mutex);
    return running;
}

/* Waits for the server thread to finish, so it must not be called from a callback running on that
   thread. Returns 0 also when there is nothing to stop. */
int httpd_stop(httpd_t* httpd)
{
    assert(httpd);
    pthread_mutex_lock(&httpd->run_mutex);
    if (!httpd->running || httpd->joined) {
        pthread_mutex_unlock(&httpd->run_mutex);
        return 0;
    }
    /* Cleared before the wake byte is written. The other way round, the thread could drain the
       byte, still see running set, and sleep for another period. */
    httpd->running = 0;
    /* Released before the join: the thread needs this lock to read running and to remove its
       connections. */
    pthread_mutex_unlock(&httpd->run_mutex);

    if (httpd->wake_fds[1] >= 0) {
        const char wake = 1;
        ssize_t written = write(httpd->wake_fds[1], &wake, 1);
        (void)written; /* full: a wake is pending anyway */
    }
    if (httpd->have_thread)
        pthread_join(httpd->thread, NULL);

    pthread_mutex_lock(&httpd->run_mutex);
    httpd->have_thread = 0;
    httpd->joined = 1;
    pthread_mutex_unlock(&httpd->run_mutex);
    return 0;
}

void httpd_destroy(httpd_t* httpd)
{
    if (!httpd)
        return;
    /* First, because the thread uses the pipe, the mutex and the table released below. The logger
       stays with its owner. */
    httpd_stop(httpd);
    /* pipe2 gives both ends or neither, so testing one is enough. */
    if (httpd->wake_fds[0] >= 0) {
        close(httpd->wake_fds[0]);
        close(httpd->wake_fds[1]);
    }
    pthread_mutex_destroy(&httpd->run_mutex);
    free(httpd->connections);
    free(httpd);
}

/* Only marks the connection; the server thread closes it in a later pass, which keeps conn_destroy
   on that thread. No wake byte is written, so on a quiet server this can take up to the poll
   period. The address must match as text, and only the first matching slot is marked. */
void http_reset(httpd_t* httpd, const char* ip)
{
    assert(httpd);
    if (!ip)
        return;
    pthread_mutex_lock(&httpd->run_mutex);
    /* The logger's callback runs here with run_mutex held, so it must not call functions of this
       server that take the lock. */
    logger_log(httpd->logger, LOGGER_INFO, "http_reset: %s", ip);
    for (int i = 0; i < httpd->max_connections; i++) {
        http_connection_t* connection = &httpd->connections[i];
        if (connection->connected && strcmp(connection->ip, ip) == 0) {
            logger_log(httpd->logger, LOGGER_INFO, "reset ip: %s -- %s  %x", ip, connection->ip,
                       (unsigned)connection->socket_fd);
            connection->reset_requested = 1;
            break;
        }
    }
    pthread_mutex_unlock(&httpd->run_mutex);
}

/* Closes the connections directly on the calling thread, conn_destroy included, whereas http_reset
   leaves that to the server thread. The listening socket stays as it is. */
void httpd_clear_connection(httpd_t* httpd)
{
    assert(httpd);
    for (int i = 0; i < httpd->max_connections; i++) {
        if (httpd->connections[i].connected) {
            logger_log(httpd->logger, LOGGER_INFO, "Removing connection for socket %d", httpd->connections[i].socket_fd);
            remove_connection(httpd, &httpd->connections[i]);
        }
    }
}
