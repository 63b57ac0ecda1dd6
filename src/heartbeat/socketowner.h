#ifndef SOCKETOWNER_H
#define SOCKETOWNER_H

#include "linebuffer.h"
#include "logbudget.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QTcpSocket;

// Owns the TCP socket of the control channel (receiver port 57395) and frames it: every
// outgoing message becomes one line, incoming bytes are handed on as whole lines.
//
// Reading is bounded: each turn of the event loop takes at most kBytesPerTurn from the
// socket, whose own buffer holds at most kReadBufferBytes, and comes back for the rest on a
// later turn; while the reader of the lines holds it (holdReading), nothing is read. A
// receiver that writes faster than the window handles its lines is then held back by TCP,
// while the window, its timers and the exit signal keep their turns. Writing is bounded the
// same way: while unwrittenBytes or more of what was written wait in the socket for the
// receiver to take them (it sends and does not read), nothing is read either, so the lines
// that would be answered stay in TCP instead of the answers piling up here.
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
    static const int kBytesPerTurn = 16 * 1024;
    static const int kReadBufferBytes = 64 * 1024;
    // Of a written message the trace shows this much (a display name may be long).
    static const int kShownWriteBytes = 400;

    explicit SocketOwner(int unwrittenBytes, QObject* parent = nullptr);

    // While held, nothing more is read: the bytes wait in the socket (and then in TCP).
    void holdReading(bool held);
    // Whether nothing is read now: held, or too much written waits for the receiver.
    bool readingHeld() const;
    // The complete lines that the receiver sent and that wait unread (in the socket's buffer
    // or still in the kernel's) only because the window has not got to them yet, as read()
    // would hand them on; none while the reading is held. Nothing when more than maxBytes
    // wait: they are not looked through.
    std::optional<QList<QByteArray>> unreadLines(int maxBytes) const;

signals:
    // Declared for the Messenger's wiring; never emitted.
    void startHeartbeatTimer();
    // The complete lines of one read (at most kBytesPerTurn), joined by line feeds.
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
    void readyRead();
    // The next read on a later turn of the event loop, once.
    void scheduleRead();
    // Reading goes on where it was held and bytes wait.
    void resumeReading();
    // Bytes that came for the socket and that it has not taken in yet.
    int kernelQueued() const;

    QTcpSocket* m_socket;
    const int m_unwrittenBytes;
    int m_refusedWrites = 0;
    LineBuffer m_lines;
    bool m_readScheduled = false;
    bool m_readingHeld = false;
    LogBudget m_writeLog{"control channel, written"};
    LogBudget m_dropLog{"control channel, dropped"};
};

#endif // SOCKETOWNER_H
