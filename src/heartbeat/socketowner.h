#ifndef SOCKETOWNER_H
#define SOCKETOWNER_H

#include "linebuffer.h"

#include <QObject>
#include <QString>

class QTcpSocket;

// Owns the TCP socket of the control channel (receiver port 57395) and frames it: every
// outgoing message becomes one line, incoming bytes are handed on as whole lines.
//
// GUI thread only; connectServer blocks it for up to 4000 ms. Errors and disconnection of
// the socket are not watched: the Messenger notices a lost connection through missing
// heartbeat replies or through refused writes (the sixth write after five refused ones
// reports connectFailed).
class SocketOwner : public QObject
{
    Q_OBJECT

public:
    static const quint16 kControlPort = 57395;
    static const int kConnectWaitMs = 4000;
    static const int kRefusedWritesBeforeFailure = 5;

    explicit SocketOwner(QObject* parent = nullptr);

signals:
    // Declared for the Messenger's wiring; never emitted.
    void startHeartbeatTimer();
    // The complete lines of one read, joined by line feeds.
    void receCmd(QString);
    void connectFailed();
    // The connection is up.
    void sendheart();

public slots:
    void read();
    void write(QByteArray data);
    void connectServer(QString ip);
    void disconnectServer();

private:
    QTcpSocket* m_socket;
    int m_refusedWrites = 0;
    LineBuffer m_lines;
};

#endif // SOCKETOWNER_H
