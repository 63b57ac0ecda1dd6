#ifndef CONTROLPEER_H
#define CONTROLPEER_H

#include <QByteArrayList>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "testutil/loopback.h"

#include <sys/socket.h>

// The receiver's side of the control channel for the unit tests: a real TCP listener on
// port 57395 of a free random loopback address (the test's own, so that suites running at
// once do not meet), on the test's thread. It records every line it receives (with its
// line feed) and can answer heartbeats.
class ControlPeer : public QObject
{
    Q_OBJECT

public:
    // The address it listens on, or an empty text when it found none free. A receive buffer
    // size other than 0 holds what TCP takes in for this peer to about that much (a receiver
    // that does not read then holds back what is sent to it soon).
    QString listen(int receiveBufferBytes = 0)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &ControlPeer::accept);
        const QString address = testutil::listenOnFreeLoopback(m_server, 57395);
        if (!address.isEmpty() && receiveBufferBytes > 0) {
            // Accepted connections take it over from the listening socket.
            ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                         sizeof receiveBufferBytes);
        }
        return address;
    }

    void reset()
    {
        if (m_socket)
            m_socket->abort();
        delete m_socket;
        m_pending.clear();
        lines.clear();
        m_held = false;
    }

    bool connected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

    void push(const QByteArray& bytes)
    {
        if (!m_socket)
            return;
        m_socket->write(bytes);
        m_socket->flush();
    }

    void close()
    {
        if (m_socket)
            m_socket->disconnectFromHost();
    }

    // While held, nothing is read: what the Messenger writes waits in TCP (a receiver that
    // sends and does not read).
    void holdReading(bool held)
    {
        m_held = held;
        if (!m_socket)
            return;
        m_socket->setReadBufferSize(held ? 4096 : 0);
        if (!held)
            read();
    }

    // Every line received, heartbeats and client reports included.
    QByteArrayList lines;
    bool answerHeartbeats = false;

    // The lines without heartbeats and client reports, which the timers add at any time.
    QByteArrayList commandLines() const
    {
        QByteArrayList out;
        for (const QByteArray& line : lines) {
            if (!line.startsWith("{    \"heartbeat\"") && !line.contains("\"reportClientInfo\""))
                out << line;
        }
        return out;
    }

private slots:
    void accept()
    {
        while (QTcpSocket* next = m_server.nextPendingConnection()) {
            reset();
            m_socket = next;
            connect(next, &QTcpSocket::readyRead, this, &ControlPeer::read);
        }
    }

    void read()
    {
        if (m_held)
            return;
        m_pending += m_socket->readAll();
        int lineFeed;
        while ((lineFeed = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(lineFeed + 1);
            m_pending.remove(0, lineFeed + 1);
            lines << line;
            if (answerHeartbeats && line.startsWith("{    \"heartbeat\": ")) {
                const QByteArray value = line.mid(18, line.size() - 18 - 2);
                push("{\"replyHeartbeat\":" + value + "}\n");
            }
        }
    }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_pending;
    bool m_held = false;
};

#endif // CONTROLPEER_H
