#include "tcpserver.h"

#include "logbudget.h"
#include "mirror_video_handler.h"
#include "mirrorprint.h"
#include "msr_peer.h"
#include "QsLog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

const int kSlots = 8;
const int kReadSize = 1024;
const int kWaitMs = 1005;
const int kPeerTextSize = 32;

struct tcp_connection {
    int in_use;
    int socket;
    char peer[kPeerTextSize];
    bool traced; // the connection's lines are written (within the connections' budget)
};

} // namespace

struct tag_tcpserver {
    int listen_socket = -1;
    unsigned short port = 0;
    std::atomic<int> stop_request{0};
    void* handler = nullptr;
    msr_thread_starter start_thread = msr_thread_start;
    pthread_t thread{};
    bool have_thread = false; // under mutex: a thread was started and not yet joined
    std::atomic<bool> thread_running{false};
    std::mutex mutex;
    std::atomic<int> connections{0};
    tcp_connection* connection_slots = nullptr;
    tcpserver_data_hook data_hook = nullptr;
    void* data_hook_opaque = nullptr;
    // tcpserver_stop writes a byte here so that the thread's poll returns at once instead
    // of at the end of its period: the program's exit waits for this thread.
    int wake[2] = {-1, -1};
    // A sender can connect and close as fast as it likes, and anyone on the network can be
    // refused as fast: each of these has a budget of lines. A connection within its budget
    // has all its lines written, one beyond it none.
    LogBudget connectionTrace{"mirror stream server, connections"};
    LogBudget refusedTrace{"mirror stream server, refused peers"};
};

namespace {

// An IPv4 TCP socket with address reuse bound to all addresses on *port; the bound port
// is written back. -1 on failure.
int openListener(unsigned short* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(*port);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

void closeConnection(tag_tcpserver* server, tcp_connection& slot)
{
    shutdown(slot.socket, SHUT_WR);
    close(slot.socket);
    slot.in_use = 0;
    slot.socket = -1;
    server->connections--;
}

void closeAll(tag_tcpserver* server)
{
    for (int i = 0; i < kSlots; ++i) {
        if (server->connection_slots[i].in_use) {
            if (server->connection_slots[i].traced)
                mirror_print("Removing connection for socket %d", server->connection_slots[i].socket);
            closeConnection(server, server->connection_slots[i]);
        }
    }
}

// Accepts one sender. -1: accept itself failed (*acceptError holds why); 0: nothing was
// set up (no connection waiting any more, refused peer or no address); 1: the sender is
// in a slot, and *traced says whether its lines are written.
int tcpserver_accept_connection(tag_tcpserver* server, int* acceptError, bool* traced)
{
    sockaddr_in peerAddress{};
    socklen_t peerLength = sizeof(peerAddress);
    const int fd = accept4(server->listen_socket, reinterpret_cast<sockaddr*>(&peerAddress),
                           &peerLength, SOCK_CLOEXEC);
    if (fd < 0) {
        // Taken before the print, which may change errno.
        *acceptError = errno;
        // A sender that gave up between poll and accept leaves nothing to take.
        if (*acceptError == EAGAIN || *acceptError == EWOULDBLOCK || *acceptError == ECONNABORTED
            || *acceptError == EINTR)
            return 0;
        mirror_print("error happened %s  %d", "tcpserver_accept_connection", 67);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in local{};
    socklen_t localLength = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) < 0) {
        close(fd);
        mirror_print("error happened %s  %d", "tcpserver_accept_connection", 79);
        return 0;
    }
    char peer[kPeerTextSize] = {};
    const auto* a = reinterpret_cast<const unsigned char*>(&peerAddress.sin_addr.s_addr);
    snprintf(peer, sizeof(peer), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    // Only the receiver this PC is connected to may feed the preview; anyone else on the
    // network is turned away without disturbing the current sender.
    if (!msr_peer_allowed(peer)) {
        if (server->refusedTrace.take()) {
            QLOG_DEBUG() << "tcpserver: connection from" << peer << "refused (not the connected receiver)";
        }
        close(fd);
        return 0;
    }
    // A new sender replaces all others.
    closeAll(server);
    *traced = server->connectionTrace.take();
    if (*traced)
        mirror_print("Accepted %s client on socket %d", "IPv4", fd);
    for (int i = 0; i < kSlots; ++i) {
        tcp_connection& slot = server->connection_slots[i];
        if (!slot.in_use) {
            memset(slot.peer, 0, sizeof(slot.peer));
            memcpy(slot.peer, peer, sizeof(slot.peer));
            slot.socket = fd;
            slot.in_use = 1;
            slot.traced = *traced;
            server->connections++;
            return 1;
        }
    }
    QLOG_DEBUG() << "Max connections reached";
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return 0;
}

// The stream of a receiver this PC has left must not go on feeding the preview: its
// connection is closed within about a second, not at the next sender's accept.
void closeUnservedPeers(tag_tcpserver* server, std::chrono::steady_clock::time_point& lastLook)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLook < std::chrono::milliseconds(kWaitMs))
        return;
    lastLook = now;
    for (int i = 0; i < kSlots; ++i) {
        tcp_connection& slot = server->connection_slots[i];
        if (slot.in_use && !msr_peer_allowed(slot.peer)) {
            if (slot.traced)
                mirror_print("Closing the connection of %s, a peer no longer served", slot.peer);
            closeConnection(server, slot);
        }
    }
}

void logHeldBack(tag_tcpserver* server, mirror_video_handler* handler)
{
    server->connectionTrace.flush();
    server->refusedTrace.flush();
    mirror_video_handler_log_held_back(handler);
}

void* serverThread(void* arg)
{
    auto* server = static_cast<tag_tcpserver*>(arg);
    mirror_print("tcpserver task start(%d)", server->port);
    auto* handler = static_cast<mirror_video_handler*>(server->handler);
    unsigned char buffer[kReadSize];
    auto lastPeerLook = std::chrono::steady_clock::now();
    while (!server->stop_request.load()) {
        closeUnservedPeers(server, lastPeerLook);
        pollfd fds[kSlots + 2];
        int slotOf[kSlots + 2];
        int count = 0;
        if (server->wake[0] >= 0) {
            fds[count] = {server->wake[0], POLLIN, 0};
            slotOf[count++] = -2;
        }
        if (server->connections < kSlots && server->listen_socket >= 0) {
            fds[count] = {server->listen_socket, POLLIN, 0};
            slotOf[count++] = -1;
        }
        for (int i = 0; i < kSlots; ++i) {
            if (server->connection_slots[i].in_use) {
                fds[count] = {server->connection_slots[i].socket, POLLIN, 0};
                slotOf[count++] = i;
            }
        }
        const int ready = poll(fds, nfds_t(count), kWaitMs);
        if (ready == 0) {
            // Quiet now: what the budgets held back goes into the log.
            logHeldBack(server, handler);
            continue;
        }
        if (ready < 0) {
            // A signal delivered to this thread is not a reason to stop serving.
            if (errno == EINTR)
                continue;
            mirror_print("Error in select");
            break;
        }
        for (int k = 0; k < count; ++k) {
            if (slotOf[k] == -2 && fds[k].revents) {
                char drained[16];
                while (read(server->wake[0], drained, sizeof(drained)) > 0) {
                }
            }
            if (slotOf[k] != -1 || !(fds[k].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            int acceptError = 0;
            bool traced = false;
            const int accepted = tcpserver_accept_connection(server, &acceptError, &traced);
            if (accepted < 0) {
                // A failed accept (no descriptors left for a moment) must not leave port
                // 51030 deaf for the rest of the run.
                if (acceptError == EMFILE || acceptError == ENFILE || acceptError == ENOBUFS
                    || acceptError == ENOMEM)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                break;
            }
            if (accepted == 0)
                break;
            if (handler)
                mirror_video_handler_restet(handler);
            if (traced) {
                QLOG_DEBUG() << "############################## new connection ##############################";
            }
            // The slots changed: the ready set of this round no longer describes them.
            count = 0;
        }
        for (int k = 0; k < count; ++k) {
            const int i = slotOf[k];
            if (i < 0 || !(fds[k].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            tcp_connection& slot = server->connection_slots[i];
            if (!slot.in_use || slot.socket != fds[k].fd)
                continue;
            const ssize_t received = recv(slot.socket, buffer, sizeof(buffer), 0);
            if (received > 0) {
                if (server->data_hook)
                    server->data_hook(server->data_hook_opaque, slot.peer);
                if (handler
                    && mirror_video_handler_process_data(handler, slot.peer, buffer, int(received)) < 0) {
                    // The stream lost its frame boundaries: what follows cannot be
                    // trusted, so this sender has to connect again.
                    if (slot.traced)
                        mirror_print("(read %d) Connection closed for err %d", int(received), EPROTO);
                    closeConnection(server, slot);
                }
                continue;
            }
            if (received < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (slot.traced)
                mirror_print("(read %d) Connection closed for err %d", int(received), errno);
            closeConnection(server, slot);
        }
    }
    closeAll(server);
    server->stop_request = 0;
    server->thread_running = false;
    return nullptr;
}

} // namespace

tag_tcpserver* tcpserver_create(int port, void* handler)
{
    return tcpserver_create_with_thread_starter(port, handler, msr_thread_start);
}

tag_tcpserver* tcpserver_create_with_thread_starter(int port, void* handler, msr_thread_starter start_thread)
{
    auto* server = new tag_tcpserver;
    server->port = static_cast<unsigned short>(port);
    server->handler = handler;
    server->start_thread = start_thread;
    server->connection_slots = new tcp_connection[kSlots]();
    for (int i = 0; i < kSlots; ++i)
        server->connection_slots[i].socket = -1;
    if (pipe2(server->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        server->wake[0] = server->wake[1] = -1; // the stop then waits for the poll period
    return server;
}

void tcpserver_start(tag_tcpserver* server)
{
    if (!server)
        return;
    std::lock_guard<std::mutex> lock(server->mutex);
    if (server->thread_running)
        return;
    if (server->have_thread) {
        pthread_join(server->thread, nullptr);
        server->have_thread = false;
    }
    if (server->listen_socket < 0) {
        unsigned short port = server->port;
        const int fd = openListener(&port);
        if (fd < 0) {
            QLOG_DEBUG() << QString::asprintf("tcpserver start failed.(port = %d)", server->port);
            return;
        }
        if (listen(fd, 5) < 0) {
            close(fd);
            mirror_print("tcpserver listen failed.(port = %d)", server->port);
            return;
        }
        // A sender that gives up between poll and accept must not leave the server thread
        // blocked in accept.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        server->listen_socket = fd;
        server->port = port;
    }
    QLOG_DEBUG() << QString::asprintf("tcpserver start.(port = %d) success", server->port);
    server->stop_request = 0;
    server->thread_running = true;
    if (server->start_thread(&server->thread, serverThread, server) != 0) {
        // Nothing to wait for: the server stays stopped, its socket open for a later start.
        server->thread_running = false;
        QLOG_WARN() << QString::asprintf("tcpserver thread could not be started.(port = %d)", server->port);
        return;
    }
    server->have_thread = true;
}

void tcpserver_stop(tag_tcpserver* server)
{
    if (!server)
        return;
    std::lock_guard<std::mutex> lock(server->mutex);
    if (!server->have_thread)
        return;
    server->stop_request = 1;
    if (server->wake[1] >= 0) {
        const char wake = 1;
        ssize_t written = write(server->wake[1], &wake, 1);
        (void)written; // full: a wake is pending anyway
    }
    while (server->thread_running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pthread_join(server->thread, nullptr);
    server->have_thread = false;
}

void tcpserver_destroy(tag_tcpserver* server)
{
    if (!server)
        return;
    tcpserver_stop(server);
    if (server->listen_socket >= 0)
        close(server->listen_socket);
    if (server->wake[0] >= 0) {
        close(server->wake[0]);
        close(server->wake[1]);
    }
    delete[] server->connection_slots;
    delete server;
}

int tcpserver_port(const tag_tcpserver* server)
{
    return server && server->listen_socket >= 0 ? server->port : 0;
}

int tcpserver_connections(const tag_tcpserver* server)
{
    return server ? server->connections.load() : 0;
}

void tcpserver_set_data_hook(tag_tcpserver* server, tcpserver_data_hook hook, void* opaque)
{
    if (!server)
        return;
    std::lock_guard<std::mutex> lock(server->mutex);
    server->data_hook = hook;
    server->data_hook_opaque = opaque;
}
