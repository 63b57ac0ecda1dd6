/*
 * The constructor binds and listens before it starts the thread, so a client can connect as soon
 * as the object exists. The thread accepts a single connection, gathers bytes until the sender
 * falls silent, then plays the segments in order. Its waiting loops poll m_stop, which lets the
 * destructor join it early and only then close the listening socket.
 */
#include "scriptedpeer.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

int listenOn(const char* address, quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(*port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    // On failure the port becomes 0, which makes serve() return at once; the descriptor is still
    // handed back for the caller to close.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        *port = 0;
        return fd;
    }
    // Binding to port 0 lets the system choose, so the real number has to be read back.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

ScriptedPeer::ScriptedPeer(QList<Segment> reply, bool closeAfterReply, const char* address, quint16 port)
    : m_reply(std::move(reply)), m_close(closeAfterReply), m_port(port)
{
    // m_port goes in as the wish and comes out as the bound port, before the thread that reads it
    // exists.
    m_listenFd = listenOn(address, &m_port);
    m_thread = std::thread(&ScriptedPeer::serve, this);
}

ScriptedPeer::~ScriptedPeer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listenFd);
}

QByteArray ScriptedPeer::request() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request;
}

int ScriptedPeer::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

quint16 ScriptedPeer::unusedPort()
{
    quint16 port = 0;
    ::close(listenOn("127.0.0.1", &port));
    return port;
}

QByteArray ScriptedPeer::randomLoopbackAddress()
{
    // host starts at 2, which rules out 127.0.0.1. A zero last byte is raised to 1: 0x010200 gives
    // 127.1.2.1.
    const quint32 host = 2 + QRandomGenerator::global()->bounded(0xFFFFF0u);
    return QByteArray("127.") + QByteArray::number((host >> 16) & 0xFF) + '.' +
           QByteArray::number((host >> 8) & 0xFF) + '.' + QByteArray::number(qMax(1u, host & 0xFF));
}

void ScriptedPeer::serve()
{
    if (m_port == 0)
        return;
    while (!m_stop && !readable(m_listenFd, 20)) {
    }
    if (m_stop)
        return;
    const int fd = ::accept(m_listenFd, nullptr, nullptr);
    if (fd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_connections;
    }
    // The request is complete once the sender pauses for 200 ms.
    char buffer[4096];
    while (!m_stop && readable(fd, 200)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A sender that has closed its side ends the request too; the reply is still played.
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_request.append(buffer, int(n));
    }
    for (const Segment& segment : m_reply) {
        // Each delay counts from the previous send and is slept in 5 ms slices, so destruction
        // need not sit out a long one.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(segment.delayMs);
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (m_stop)
            break;
        ::send(fd, segment.bytes.constData(), size_t(segment.bytes.size()), MSG_NOSIGNAL);
    }
    while (!m_close && !m_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(fd);
}
