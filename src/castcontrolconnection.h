#ifndef CASTCONTROLCONNECTION_H
#define CASTCONTROLCONNECTION_H

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include <netinet/in.h>

class QThread;

// The cast session's connection to the receiver's port 51040, on a plain socket: the session's
// worker writes its requests, and a watcher thread of the connection's own hears the moment
// the receiver sends anything, whatever the worker is busy with (a wait for a reply, a
// sender's start, the sound server), so that a refusal can act as it comes.
//
// Threads: connectTo(), write(), finishWriting(), watch() and stopWatching() on the session's
// worker; readArrived() wherever the owner reads (the watcher's callback, or the worker), one
// at a time (the owner's lock); isOpen() on any.
class CastControlConnection
{
public:
    CastControlConnection() = default;
    ~CastControlConnection();
    CastControlConnection(const CastControlConnection&) = delete;
    CastControlConnection& operator=(const CastControlConnection&) = delete;

    // Connects to the IPv4 address within timeoutMs, looking at stopped() every lookMs; false
    // when it failed, timed out or was stopped.
    bool connectTo(const QString& ipv4, quint16 port, int timeoutMs, int lookMs,
                   const std::function<bool()>& stopped);

    // Queues the bytes and sends what the socket takes now; what it does not take goes out
    // with the next write or finishWriting(). False when the connection has failed.
    bool write(const QByteArray& bytes);
    // Sends what is queued, waiting up to timeoutMs for the receiver to take it, then ends
    // this side of the connection.
    void finishWriting(int timeoutMs);

    // What has arrived, at most maxBytes, without waiting. *ended is set once the receiver
    // has closed its side or the connection has failed (what came before is read first).
    QByteArray readArrived(int maxBytes, bool* ended);
    // The connection is up and has not ended.
    bool isOpen() const { return fd >= 0 && !peerGone.load(); }
    // Why the connection failed, for the log.
    QString errorText() const;

    // Calls onArrival on the thread given (not started yet; the connection takes it), each time
    // bytes (or the connection's end) are there to read, until stopWatching(); onArrival reads
    // them (readArrived), some at least. Once the end has been read, the watcher waits only for
    // stopWatching(). False when the thread could not be started.
    bool watch(std::function<void()> onArrival, QThread* thread);
    void stopWatching();

private:
    bool waitForConnect(const sockaddr_in& address, int timeoutMs, int lookMs, const std::function<bool()>& stopped);
    bool sendQueued();
    void watchLoop();

    int fd = -1;
    // Wakes the watcher for its end.
    int wakeFd = -1;
    std::unique_ptr<QThread> watcher;
    std::function<void()> onArrival;
    std::atomic<bool> peerGone{false};
    std::atomic<bool> watching{false};
    // Set as the watcher's last touch of this object: QThread::wait() is invisible to the race
    // detector, this is not.
    std::atomic<bool> watchEnded{false};
    QByteArray outgoing;
    std::atomic<int> lastError{0};
};

#endif // CASTCONTROLCONNECTION_H
