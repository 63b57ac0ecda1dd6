#pragma once

#include "servertextcommand.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QTcpSocket;

// One request and its reply on a new connection to the receiver's command port: connect
// (bounded wait), write the whole command, then read until the reply is complete, the
// receiver closes, or the reply time-out has passed since the write. A reply that comes
// in several segments is put together; it is capped at MaxReplyBytes. The connection
// stays open until close() or destruction, so a caller can keep it for the steps that
// follow the reply.
//
// Blocking: runs on the calling thread (the GUI thread in the program), which it blocks
// for up to the two time-outs. Not shared between threads.
class CommandPortExchange
{
public:
    enum Result { Replied, NoReply, NotConnected, NothingToSend };

    // Whether the reply read so far is the whole reply.
    using ReplyComplete = bool (*)(const QByteArray& reply);

    static constexpr int MaxReplyBytes = 64 * 1024;

    explicit CommandPortExchange(const QString& ip, quint16 port = ServerTextCommand::Port);
    ~CommandPortExchange();
    CommandPortExchange(const CommandPortExchange&) = delete;
    CommandPortExchange& operator=(const CommandPortExchange&) = delete;

    // Without a completeness test no reply is read. An empty request sends nothing.
    Result run(const QByteArray& request, int connectMs, int replyMs, ReplyComplete complete);
    const QByteArray& reply() const { return m_reply; }
    // What the latest run() came to (NothingToSend before the first).
    Result lastResult() const { return m_result; }
    void close();

    // getServerInfo (4000 ms connect, 4000 ms reply): true with the receiver's name and
    // feature word text. The connection stays open until close() or destruction.
    bool serverInfo(QString* name, QString* feature);
    // CHECKPASSWORD (4000 ms, 4000 ms): true when the receiver accepted the code.
    bool checkPassword(const QString& code);
    // GETPASSWORDCONFIG (3000 ms, 2000 ms): 1 password wanted, 0 not, -1 no connection.
    int passwordConfig();

private:
    Result exchange(const QByteArray& request, int connectMs, int replyMs, ReplyComplete complete);

    QString m_ip;
    quint16 m_port;
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_reply;
    Result m_result = NothingToSend;
};
