#ifndef MSRTESTSERVER_H
#define MSRTESTSERVER_H

// An RTSP server of the mirror receiver on a system-chosen loopback port, with callbacks
// that record what they were called with, and a small blocking RTSP client.

#include "logger.h"
#include "msr.h"
#include "msr_callbacks.h"
#include "msr_peer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>

// What the callbacks saw, as "name(args)" lines; filled on the server thread.
class CallRecord
{
public:
    static CallRecord& instance();
    void add(const QString& call);
    QStringList take();

private:
    std::mutex mutex;
    QStringList calls;
};

// The lines of a library logger (logger_set_callback(logger, LogLines::sink, &lines)),
// collected from whatever thread logs them.
class LogLines
{
public:
    static void sink(void* cls, int level, const char* message);
    QString joined() const;
    bool contains(const QString& line) const;
    void clear();

private:
    mutable std::mutex mutex;
    QStringList lines;
};

// A key made once per test process (2048-bit generation takes a moment).
const char* testKeyPem();

msr_callbacks recordingCallbacks();

class TestServer
{
public:
    // max_clients as the service uses it; the filter admits loopback unless told otherwise.
    explicit TestServer(int maxClients = 48);
    ~TestServer();
    msr_t* msr = nullptr;
    unsigned short port = 0;
};

class RtspClient
{
public:
    // receiveBuffer: the socket's receive buffer in bytes, set before connecting (0: the
    // system's).
    explicit RtspClient(unsigned short port, int receiveBuffer = 0);
    ~RtspClient();
    bool connected() const { return fd >= 0; }
    void send(const QByteArray& bytes);
    // One complete reply (head and Content-Length body), or empty after `timeoutMs`.
    QByteArray reply(int timeoutMs = 3000);
    // True when the server closed the connection within `timeoutMs` (nothing more read).
    bool closedByServer(int timeoutMs = 3000);
    int fd = -1;

private:
    QByteArray pending;
};

// Peer filters for the tests.
int allowLoopback(const char* ip);
int allowNobody(const char* ip);

#endif
