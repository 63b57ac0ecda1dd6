/*
 * Carries the session's control bytes over a non-blocking TCP socket, with sending and receiving
 * kept apart. write() appends to outgoing and sendQueued() hands the kernel as much as it takes;
 * finishWriting() drains the rest within a time limit, then shuts down the sending side. A watcher
 * thread sits in poll() and runs the callback, which is expected to drain the socket through
 * readArrived(). That is where peerGone gets set, which write(), isOpen() and the watcher's loop
 * all heed. connectTo() has to succeed before watch(), and the watcher must have ended before the
 * socket is closed.
 */
#include "castcontrolconnection.h"

#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the queue of requests the receiver has not taken yet may hold: a receiver that reads
// nothing has the connection given up instead of this process's memory growing.
const int kMostQueuedBytes = 1 << 20;
const int kReadPieceBytes = 16384;

// Waits for the events on fd, at most timeoutMs; false on a time-out.
bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd watched{fd, events, 0};
    for (;;) {
        const int result = ::poll(&watched, 1, timeoutMs);
        if (result < 0 && errno == EINTR)
            continue;
        // poll() also reports errors and hang-ups nobody asked for, so true means only that
        // something happened on fd; the caller's next socket call tells what.
        return result > 0;
    }
}

} // namespace

CastControlConnection::~CastControlConnection()
{
    // The watcher polls fd and uses this object's members, so it has to end first.
    stopWatching();
    if (fd >= 0)
        ::close(fd);
}

bool CastControlConnection::connectTo(const QString& ipv4, quint16 port, int timeoutMs, int lookMs,
                                      const std::function<bool()>& stopped)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton() takes dotted addresses only: a host name ends here with EINVAL, before a socket
    // exists.
    if (::inet_pton(AF_INET, ipv4.toLatin1().constData(), &address.sin_addr) != 1) {
        lastError = EINVAL;
        return false;
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        lastError = errno;
        return false;
    }
    if (waitForConnect(address, timeoutMs, lookMs, stopped))
        return true;
    ::close(fd);
    // Back to -1, so that isOpen() stays false and the destructor does not close the same number
    // again.
    fd = -1;
    return false;
}

bool CastControlConnection::waitForConnect(const sockaddr_in& address, int timeoutMs, int lookMs,
                                           const std::function<bool()>& stopped)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS) {
        lastError = errno;
        return false;
    }
    // In pieces, so that a stop is seen within one.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // A stop leaves lastError as it was, unlike a time-out or a refused connection.
        if (stopped())
            return false;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            lastError = ETIMEDOUT;
            return false;
        }
        // With timeoutMs 1000 and lookMs 300 the waits are about 300, 300, 300 and 100 ms.
        if (!waitFor(fd, POLLOUT, int(qMin<qint64>(left, lookMs))))
            continue;
        // Writable means only that the attempt is over; SO_ERROR holds how it went, 0 for
        // connected.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        lastError = error;
        return error == 0;
    }
}

bool CastControlConnection::write(const QByteArray& bytes)
{
    if (fd < 0 || peerGone.load())
        return false;
    // All or nothing: with 1048000 bytes queued, 576 more still fit, while 577 are refused whole
    // and the queue stays as it was.
    if (outgoing.size() + bytes.size() > kMostQueuedBytes) {
        lastError = ENOBUFS;
        return false;
    }
    outgoing += bytes;
    return sendQueued();
}

bool CastControlConnection::sendQueued()
{
    while (!outgoing.isEmpty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into EPIPE; without it SIGPIPE would by
        // default end the process.
        const ssize_t sent = ::send(fd, outgoing.constData(), size_t(outgoing.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            outgoing.remove(0, int(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // A full socket buffer is no failure. The rest stays in outgoing, so true does not mean
        // that everything went out.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        lastError = sent < 0 ? errno : EPIPE;
        return false;
    }
    return true;
}

void CastControlConnection::finishWriting(int timeoutMs)
{
    if (fd < 0)
        return;
    QElapsedTimer clock;
    clock.start();
    // True with bytes left means the socket is full, so wait for room. On a failure or time-out
    // the rest stays unsent, and the sending side is shut down all the same.
    while (sendQueued() && !outgoing.isEmpty()) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !waitFor(fd, POLLOUT, int(left)))
            break;
    }
    ::shutdown(fd, SHUT_WR);
}

QByteArray CastControlConnection::readArrived(int maxBytes, bool* ended)
{
    QByteArray arrived;
    *ended = peerGone.load();
    if (fd < 0 || *ended)
        return arrived;
    char piece[kReadPieceBytes];
    while (arrived.size() < maxBytes) {
        // Asking for no more than the room left keeps the result within the limit: for maxBytes
        // 20000 the requests are at most 16384, then 3616.
        const ssize_t got = ::recv(fd, piece, size_t(qMin(maxBytes - arrived.size(), kReadPieceBytes)), MSG_DONTWAIT);
        if (got > 0) {
            arrived.append(piece, int(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // recv() returning 0 is an orderly close, kept as error 0, which errorText() words as
        // closed by the receiver. Bytes read earlier in this call are still returned along with
        // *ended.
        lastError = got < 0 ? errno : 0;
        peerGone = true;
        *ended = true;
        break;
    }
    return arrived;
}

QString CastControlConnection::errorText() const
{
    const int error = lastError;
    if (error == 0)
        return peerGone.load() ? QStringLiteral("closed by the receiver") : QString();
    return QString::fromLocal8Bit(std::strerror(error));
}

bool CastControlConnection::watch(std::function<void()> callback, QThread* thread)
{
    // Owned from here on, so each early return also deletes the thread object.
    std::unique_ptr<QThread> made(thread);
    if (fd < 0 || watcher || !made)
        return false;
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        lastError = errno;
        return false;
    }
    // Set before start(), because the new thread reads them at once.
    onArrival = std::move(callback);
    watching = true;
    watchEnded = false;
    // The loop runs in the thread's start, before its event loop, which the end then quits.
    QObject::connect(made.get(), &QThread::started, made.get(), [this] {
        watchLoop();
        watchEnded.store(true);
    }, Qt::DirectConnection);
    made->start();
    // Neither running nor finished: the system could not make the thread.
    if (!made->isRunning() && !made->isFinished()) {
        lastError = EAGAIN;
        watching = false;
        ::close(wakeFd);
        wakeFd = -1;
        return false;
    }
    watcher = std::move(made);
    return true;
}

void CastControlConnection::watchLoop()
{
    while (watching.load()) {
        // Once the end has been read, the socket stays readable for good: only the wake-up
        // is waited for then.
        pollfd watched[2] = {{peerGone.load() ? -1 : fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int result = ::poll(watched, 2, -1);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Looked at before the socket, so that a stop is not held up by another callback when
        // bytes have arrived too.
        if (watched[1].revents != 0)
            break;
        if (watched[0].revents != 0)
            onArrival();
    }
}

void CastControlConnection::stopWatching()
{
    if (!watcher)
        return;
    watching = false;
    const eventfd_t wake = 1;
    // An eventfd's counter cannot overflow from one write: this write succeeds.
    (void)::eventfd_write(wakeFd, wake);
    watcher->quit();
    // Waits out a callback under way, so the caller must not hold a lock that callback needs.
    // wakeFd may be closed only after this, as the thread polls it.
    watcher->wait();
    (void)watchEnded.load();
    watcher.reset();
    ::close(wakeFd);
    wakeFd = -1;
}
