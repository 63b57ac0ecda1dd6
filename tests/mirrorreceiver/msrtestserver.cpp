/*
 * Runs the RTSP server inside the test process and talks to it over loopback. TestServer starts
 * the server with callbacks that write each event as a line of text into the one CallRecord, which
 * a test empties with take() to compare what happened. RtspClient is the other end: it sends raw
 * bytes and cuts the incoming stream back into single replies. The record and the log lines are
 * guarded by mutexes, because the server can call back from its own threads. The peer filter is
 * global, so TestServer sets it before starting and clears it after the server is gone.
 */
#include "msrtestserver.h"

#include "rsakey.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

CallRecord& CallRecord::instance()
{
    static CallRecord record;
    return record;
}

void CallRecord::add(const QString& call)
{
    std::lock_guard<std::mutex> lock(mutex);
    calls << call;
}

// Copying and clearing happen under one lock, so a call added meanwhile is neither lost nor
// returned twice.
QStringList CallRecord::take()
{
    std::lock_guard<std::mutex> lock(mutex);
    QStringList out = calls;
    calls.clear();
    return out;
}

// The cls pointer must be the LogLines object registered with the callback, and it has to live as
// long as the server may log.
void LogLines::sink(void* cls, int, const char* message)
{
    auto* self = static_cast<LogLines*>(cls);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lines << QString::fromUtf8(message);
}

QString LogLines::joined() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines.join('\n');
}

// Matches a whole line: "abc" is not found in "abcd". Use joined() to search for part of a line.
bool LogLines::contains(const QString& line) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines.contains(line);
}

void LogLines::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
}

// The key is made on the first call and shared for the rest of the process. Callers must not free
// it.
const char* testKeyPem()
{
    static char* pem = rsakey_generate_pem();
    return pem;
}

namespace {

void record(const QString& call) { CallRecord::instance().add(call); }

void* audioInit(void*, int bits, int channels, int rate)
{
    record(QString("audio_init(%1,%2,%3)").arg(bits).arg(channels).arg(rate));
    // One byte is enough to give each session its own pointer, which audioDestroy frees.
    return malloc(1);
}
void audioProcess(void*, void*, const char*, const void*, int) {}
void audioDestroy(void*, void* session)
{
    record("audio_destroy");
    free(session);
}

} // namespace

msr_callbacks recordingCallbacks()
{
    msr_callbacks cbs;
    // Callbacks that are not set below stay null.
    memset(&cbs, 0, sizeof cbs);
    cbs.video_setConnectionInfo = [](const char* name, const char* mac, const char* ip, int kind, int fp, int av,
                                     int gs) {
        // The name goes in as its length in bytes, so "Room" is recorded as 4. The address pair is
        // filled in by one arg call, so a % in the first cannot be taken for a placeholder of the
        // second.
        record(QString("setConnectionInfo(%1,%2,%3,%4,%5,%6,%7)")
                   .arg(strlen(name))
                   .arg(mac, ip)
                   .arg(kind)
                   .arg(fp)
                   .arg(av)
                   .arg(gs));
    };
    cbs.video_setStreamType = [](const char* ip, const char* name, int kind, int fp, int av, int gs) {
        record(QString("setStreamType(%1,%2,%3,%4,%5,%6)").arg(ip, name).arg(kind).arg(fp).arg(av).arg(gs));
    };
    cbs.video_setup = [](const char* ip) { record(QString("setup(%1)").arg(ip)); };
    cbs.video_close = [](const char* ip) { record(QString("close(%1)").arg(ip)); };
    cbs.video_heart = [](const char* ip) { record(QString("heart(%1)").arg(ip)); };
    cbs.video_pptSlideShow = [](const char* ip, int v) { record(QString("ppt(%1,%2)").arg(ip).arg(v)); };
    cbs.audio_init = audioInit;
    cbs.audio_process = audioProcess;
    cbs.audio_destroy = audioDestroy;
    return cbs;
}

int allowLoopback(const char* ip) { return strcmp(ip, "127.0.0.1") == 0; }
int allowNobody(const char*) { return 0; }

TestServer::TestServer(int maxClients)
{
    msr_peer_set_filter(allowLoopback);
    msr_callbacks cbs = recordingCallbacks();
    msr = msr_init(maxClients, &cbs, testKeyPem(), nullptr);
    if (msr) {
        msr_set_log_level(msr, 8);
        msr_set_log_callback(msr, [](void*, int, const char*) {}, nullptr);
        // The server writes the port it listens on back into the member; 0 marks a failed start.
        if (msr_start(msr, &port, reinterpret_cast<const unsigned char*>("\0\0\0\0\0\0"), 6) != 1)
            port = 0;
    }
    // Drops calls left from before, so a test sees just what this server does from here on.
    CallRecord::instance().take();
}

TestServer::~TestServer()
{
    // The server goes first, so that it does not run without the filter.
    msr_destroy(msr);
    msr_peer_set_filter(nullptr);
}

RtspClient::RtspClient(unsigned short port, int receiveBuffer)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because the TCP handshake already fixes the window scaling from the
    // buffer size.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        close(fd);
        fd = -1;
    }
}

RtspClient::~RtspClient()
{
    if (fd >= 0)
        close(fd);
}

void RtspClient::send(const QByteArray& bytes)
{
    ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
}

namespace {

// Length of the first complete reply in `data`, or 0.
int completeReply(const QByteArray& data)
{
    // A reply is complete when the head, the blank line and the body are all there: with the head
    // ending at 40 and a Content-Length of 10, that takes 40 + 4 + 10 = 54 bytes.
    const int headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return 0;
    int length = 0;
    const QByteArray head = data.left(headEnd);
    const int at = head.indexOf("Content-Length: ");
    // 16 is the length of "Content-Length: ". If this is the last header, no line end follows it
    // in the head, the computed count is negative, and mid() takes everything up to the end.
    if (at >= 0)
        length = head.mid(at + 16, head.indexOf("\r\n", at) - at - 16).toInt();
    return data.size() >= headEnd + 4 + length ? headEnd + 4 + length : 0;
}

} // namespace

QByteArray RtspClient::reply(int timeoutMs)
{
    // One deadline covers the whole reply, so a server sending in small pieces cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (completeReply(pending) == 0) {
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now())
                                 .count());
        if (left <= 0)
            return QByteArray();
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        char buffer[65536];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return QByteArray();
        pending.append(buffer, int(got));
    }
    const int length = completeReply(pending);
    const QByteArray out = pending.left(length);
    // Bytes beyond the first reply stay in pending, so two replies arriving in one read are
    // returned by two calls.
    pending.remove(0, length);
    return out;
}

bool RtspClient::closedByServer(int timeoutMs)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[256];
    // Data still waiting makes this false even if the server has closed, so read the replies
    // first.
    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Closing with our bytes unread makes the kernel reset instead of ending cleanly.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}
