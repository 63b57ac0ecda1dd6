#ifndef CONTROLPEER_H
#define CONTROLPEER_H

#include <QByteArrayList>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "testutil/loopback.h"

// The receiver's side of the control channel for the unit tests: a real TCP listener on
// port 57395 of a free random loopback address (the test's own, so that suites running at
// once do not meet), on the test's thread. It records every line it receives (with its
// line feed) and can answer heartbeats.
class ControlPeer : public QObject
{
    Q_OBJECT

public:
    // The address it listens on, or an empty text when it found none free.
    QString listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &ControlPeer::accept);
        return testutil::listenOnFreeLoopback(m_server, 57395);
    }

    void reset()
    {
        if (m_socket)
            m_socket->abort();
        delete m_socket;
        m_pending.clear();
        lines.clear();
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
};

#endif // CONTROLPEER_H
