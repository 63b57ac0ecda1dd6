#ifndef MIRRORSTATEMANAGER_H
#define MIRRORSTATEMANAGER_H

#include "logbudget.h"
#include "mirrorstateparser.h"

#include <QString>
#include <QThread>

#include <atomic>

class QTcpSocket;

// Follows the receiver's mirror state during a cast: a TCP connection to the receiver's
// port 52030 on which the receiver writes the keywords "STOP_MIRROR",
// "DISCONNECT_MIRROR", "PAUSE_MIRROR" and "RESUME_MIRROR"; this PC writes nothing. What it
// heard is kept in two public atomic words.
//
// Threads: the constructor, the destructor and reads of the public words run on the GUI
// thread. The manager's own thread (run) owns the socket and runs getMessage and
// dealStateMessage. The constructor returns at once, without waiting for the connection;
// the destructor ends the thread's event loop and waits for the thread to finish, which
// closes and deletes the socket. A connection that fails or drops is not retried and not
// reported: the channel then stays silent.
class MirrorStateManager : public QThread
{
    Q_OBJECT

public:
    static const quint16 kPort = 52030;
    static const int kReadBufferBytes = 64 * 1024;

    explicit MirrorStateManager(QString ip);
    ~MirrorStateManager() override;

    // 2 after "DISCONNECT_MIRROR", 3 after "PAUSE_MIRROR"; nothing sets it back.
    std::atomic<int> mirrorState{0};
    // 0 after "STOP_MIRROR": the receiver's user ended the mirror, so a failed stream is
    // not worth reconnecting. Nothing sets it back to 1: each cast gets a new manager.
    std::atomic<int> mirrorRunning{1};

signals:
    void SignalStateMessag(QString);
    void signal_resume_mirror();
    void signal_stop_mirror();

public slots:
    void getMessage();
    void dealStateMessage(QString cmd);
    void Exit();

protected:
    void run() override;

private:
    void runChannel();

    QString m_ip;
    quint16 m_port = kPort;
    // Owned by the manager's thread: created and deleted there.
    QTcpSocket* m_socket = nullptr;
    MirrorStateParser m_parser;
    // A receiver may write its keywords a million times a second: the log shows a few reads.
    LogBudget m_readLog{"mirror state"};
    // Published by the thread body as its last step; Exit reads it after the join, so the
    // hand-over of everything the thread touched is visible to the race detector (it cannot
    // see Qt's own wait).
    std::atomic<bool> m_bodyDone{false};
};

#endif // MIRRORSTATEMANAGER_H
