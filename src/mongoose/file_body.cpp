#include "file_body.h"

#include "mongoose_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes per read and write when the kernel cannot move the file's bytes itself. The
// buffer lives on the worker's stack, so a request still allocates nothing.
enum { FILE_CHUNK_SIZE = 65536 };

// The most one move is asked for (sendfile's own limit for a single transfer).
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

// A system error of the move that says the file cannot be moved this way (a file system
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

// What an unprivileged process may make a pipe hold (fs.pipe-max-size by default).
const size_t PIPE_BYTES = 1 << 20;
// Pipe memory counts against the user's quota for every program the user runs
// (fs.pipe-user-pages-soft: 64 pipes of this size): only this many pipes are enlarged at
// once, so parallel requests cannot shrink the pipes of the user's other programs. The
// others keep the default size, which moves the same bytes in more steps.
const int MAX_ENLARGED_PIPES = 8;
std::atomic<int> enlarged_pipes{0};

// The pipe between the file and the socket, one per worker thread, made at its first body.
class WorkerPipe
{
public:
    WorkerPipe() = default;
    WorkerPipe(const WorkerPipe&) = delete;
    WorkerPipe& operator=(const WorkerPipe&) = delete;
    ~WorkerPipe() { discard(); }

    bool ready()
    {
        if (fds[0] < 0 && pipe2(fds, O_CLOEXEC) == 0)
            enlarge();
        return fds[0] >= 0;
    }
    // Bytes the socket did not take stay in the pipe; they must never go out with another
    // body, so the pipe goes and the next call makes a fresh one.
    void discard()
    {
        if (fds[0] < 0)
            return;
        close(fds[0]);
        close(fds[1]);
        fds[0] = fds[1] = -1;
        if (enlarged) {
            enlarged_pipes.fetch_sub(1);
            enlarged = false;
        }
    }
    int read_end() const { return fds[0]; }
    int write_end() const { return fds[1]; }

private:
    void enlarge()
    {
        if (enlarged_pipes.fetch_add(1) < MAX_ENLARGED_PIPES
            && fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(PIPE_BYTES)) >= 0) {
            enlarged = true;
            return;
        }
        enlarged_pipes.fetch_sub(1); // the pipe keeps its default size
    }

    int fds[2] = {-1, -1};
    bool enlarged = false;
};

thread_local WorkerPipe worker_pipe;

} // namespace

ssize_t splice_file_bytes(int out_fd, int in_fd, off_t* offset, size_t count)
{
    WorkerPipe& pipe = worker_pipe;
    if (!pipe.ready())
        return sendfile(out_fd, in_fd, offset, count);
    const off_t start = *offset;
    // 0: the file ends here; -1: the file's own error (EINVAL: it cannot be spliced).
    const ssize_t filled =
        splice(in_fd, offset, pipe.write_end(), nullptr, count < PIPE_BYTES ? count : PIPE_BYTES, SPLICE_F_MOVE);
    if (filled <= 0)
        return filled;
    ssize_t sent = 0;
    while (sent < filled) {
        const ssize_t n =
            splice(pipe.read_end(), nullptr, out_fd, nullptr, static_cast<size_t>(filled - sent), SPLICE_F_MOVE);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int error = n < 0 ? errno : EPIPE;
        pipe.discard();
        // As sendfile: the offset follows the last byte that went out.
        *offset = start + sent;
        if (sent > 0)
            return sent;
        errno = error;
        return -1;
    }
    return sent;
}

FileBodyResult send_file_body(ServerConnection* conn, int fd, uint64_t offset, uint64_t length,
                              move_file_bytes_fn move_bytes)
{
    Peer peer = {conn->client.sock, std::chrono::seconds(get_idle_time(conn->ctx)), Clock::now()};
    // The offset is passed explicitly, so the file's own position never matters.
    off_t position = static_cast<off_t>(offset);
    while (length > 0) {
        const size_t count = static_cast<size_t>(length < MAX_MOVE ? length : MAX_MOVE);
        // Neither sendfile nor splice takes MSG_NOSIGNAL: a peer that has gone gives EPIPE only because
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
