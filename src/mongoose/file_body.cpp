#include "file_body.h"

#include "mongoose_internal.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes per read and write when the kernel cannot move the file's bytes itself. The
// buffer lives on the worker's stack, so a request still allocates nothing.
enum { FILE_CHUNK_SIZE = 65536 };

// The most one sendfile call moves (the kernel's own limit for a single transfer).
const uint64_t MAX_MOVE = 0x7ffff000;

// The receiving side of a body: a peer that takes nothing for the idle time ends it.
struct Peer {
    int sock;
    Clock::duration idle_time;
    Clock::time_point last_progress;

    void took_bytes() { last_progress = Clock::now(); }

    // Whether a send that failed with error is worth another try: it was interrupted, or
    // the socket was full and takes bytes again within the idle time. A blocking socket
    // reports a full buffer only after its send time-out (the idle time), which has then
    // passed; a non-blocking one at once, and it is waited for here.
    bool retry_after(int error) const
    {
        if (error == EINTR)
            return true;
        return (error == EAGAIN || error == EWOULDBLOCK) && wait_writable(last_progress + idle_time);
    }

    bool wait_writable(Clock::time_point deadline) const
    {
        for (;;) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (remaining <= 0)
                return false;
            pollfd pfd = {sock, POLLOUT, 0};
            const int ready = poll(&pfd, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
            if (ready < 0 && errno == EINTR)
                continue;
            return ready > 0;
        }
    }
};

// A system error of sendfile that says the file cannot be moved this way (a file system
// without the operation); the bytes are then read and written.
bool move_unsupported(int error)
{
    return error == EINVAL || error == ENOSYS;
}

bool peer_error(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ETIMEDOUT || error == EAGAIN
        || error == EWOULDBLOCK;
}

bool write_piece(ServerConnection* conn, Peer& peer, const char* buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        // No SIGPIPE from a peer that has gone.
        const ssize_t n = send(peer.sock, buf + done, len - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            conn->num_bytes_sent += static_cast<uint64_t>(n);
            peer.took_bytes();
        } else if (n == 0 || !peer.retry_after(errno)) {
            return false;
        }
    }
    return true;
}

FileBodyResult copy_file_body(ServerConnection* conn, Peer& peer, int fd, uint64_t offset, uint64_t length)
{
    char buf[FILE_CHUNK_SIZE];
    while (length > 0) {
        const size_t to_read = length < sizeof buf ? static_cast<size_t>(length) : sizeof buf;
        const ssize_t n = pread(fd, buf, to_read, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {BODY_FAILED, errno};
        if (n == 0)
            return {BODY_FILE_SHRANK, 0};
        if (!write_piece(conn, peer, buf, static_cast<size_t>(n)))
            return {BODY_PEER_GONE, 0};
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
    return {BODY_COMPLETE, 0};
}

} // namespace

FileBodyResult send_file_body(ServerConnection* conn, int fd, uint64_t offset, uint64_t length,
                              move_file_bytes_fn move_bytes)
{
    Peer peer = {conn->client.sock, std::chrono::seconds(get_idle_time(conn->ctx)), Clock::now()};
    // The offset is passed explicitly, so the file's own position never matters.
    off_t position = static_cast<off_t>(offset);
    while (length > 0) {
        const size_t count = static_cast<size_t>(length < MAX_MOVE ? length : MAX_MOVE);
        // sendfile takes no MSG_NOSIGNAL: a peer that has gone gives EPIPE only because
        // the server ignores SIGPIPE process-wide from its start on.
        const ssize_t n = move_bytes(peer.sock, fd, &position, count);
        if (n > 0) {
            conn->num_bytes_sent += static_cast<uint64_t>(n);
            length -= static_cast<uint64_t>(n);
            peer.took_bytes();
            continue;
        }
        // Nothing left at the position: the file is shorter than when the reply's length
        // was promised.
        if (n == 0)
            return {BODY_FILE_SHRANK, 0};
        const int error = errno;
        if (peer.retry_after(error))
            continue;
        if (move_unsupported(error))
            return copy_file_body(conn, peer, fd, static_cast<uint64_t>(position), length);
        return {peer_error(error) ? BODY_PEER_GONE : BODY_FAILED, error};
    }
    return {BODY_COMPLETE, 0};
}
