#pragma once
// A one-connection TCP peer on 127.0.0.1 (a port the system picks) that plays the
// receiver's side of one command-port exchange: it records the request, then sends the
// scripted reply segments, each after its delay, and closes or holds the connection.
// Runs on its own std::thread; what it recorded is handed over under a std::mutex.

#include <QByteArray>
#include <QList>
#include <QPair>

#include <atomic>
#include <mutex>
#include <thread>

class ScriptedPeer
{
public:
    struct Segment {
        int delayMs;
        QByteArray bytes;
    };

    // Listens on address:port (port 0: one the system picks); port() is 0 when the
    // address and port could not be bound.
    explicit ScriptedPeer(QList<Segment> reply, bool closeAfterReply = true,
                          const char* address = "127.0.0.1", quint16 port = 0);
    ~ScriptedPeer();

    quint16 port() const { return m_port; }
    QByteArray request() const;
    int connections() const;

    // A port on 127.0.0.1 on which nothing listens (bound, then closed).
    static quint16 unusedPort();
    // A random address of 127.0.0.0/8 other than 127.0.0.1, so that tests which need a
    // fixed port meet no other test's listener.
    static QByteArray randomLoopbackAddress();

private:
    void serve();

    QList<Segment> m_reply;
    bool m_close;
    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QByteArray m_request;
    int m_connections = 0;
    std::thread m_thread;
};
