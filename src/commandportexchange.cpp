/*
 * Sends one text command to the receiver over a new TCP connection and judges the answer.
 * serverInfo(), checkPassword() and passwordConfig() build their command with ServerTextCommand
 * and pass it through run() to exchange(), which collects the bytes in m_reply; they then parse
 * that buffer. The next run discards both connection and reply.
 */
#include "commandportexchange.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

const int kServerInfoConnectMs = 4000;
const int kServerInfoReplyMs = 4000;
const int kCheckPasswordConnectMs = 4000;
const int kCheckPasswordReplyMs = 4000;
const int kPasswordConfigConnectMs = 3000;
const int kPasswordConfigReplyMs = 2000;
const int kWriteDrainMs = 1000;

// Nothing but the receiver closing or the time-out tells where these replies end; they
// are complete as soon as the word that decides them is there.
bool hasSuccess(const QByteArray& reply)
{
    return ServerTextCommand::isPasswordAccepted(reply);
}

bool hasPassword(const QByteArray& reply)
{
    return ServerTextCommand::isPasswordRequired(reply);
}

} // namespace

CommandPortExchange::CommandPortExchange(const QString& ip, quint16 port)
    : m_ip(ip), m_port(port)
{
}

// Defined here, where QTcpSocket is a complete type: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
CommandPortExchange::~CommandPortExchange()
{
    close();
}

void CommandPortExchange::close()
{
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
}

CommandPortExchange::Result CommandPortExchange::run(const QByteArray& request, int connectMs,
                                                     int replyMs, ReplyComplete complete)
{
    m_result = exchange(request, connectMs, replyMs, complete);
    return m_result;
}

CommandPortExchange::Result CommandPortExchange::exchange(const QByteArray& request, int connectMs,
                                                          int replyMs, ReplyComplete complete)
{
    // Cleared before anything can fail, because passwordConfig() reads m_reply even after NoReply
    // and must not find an earlier answer there.
    close();
    m_reply.clear();
    if (request.isEmpty())
        return NothingToSend;

    m_socket = std::make_unique<QTcpSocket>();
    m_socket->connectToHost(m_ip, m_port, QIODevice::ReadWrite);
    if (!m_socket->waitForConnected(connectMs))
        return NotConnected;

    m_socket->write(request);
    m_socket->flush();
    if (m_socket->bytesToWrite() > 0)
        m_socket->waitForBytesWritten(kWriteDrainMs);
    if (!complete)
        return Replied;

    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // Read before waiting: bytes may already be buffered from the write wait, and
        // waitForReadyRead() reports only new ones.
        m_reply += m_socket->read(MaxReplyBytes - m_reply.size());
        if (complete(m_reply) || m_reply.size() >= MaxReplyBytes)
            break;
        // The limit covers the whole reply, not each segment: with 4000 ms, a segment at 1500 ms
        // leaves 2500 ms for the rest.
        const qint64 remaining = replyMs - elapsed.elapsed();
        if (remaining <= 0)
            break;
        if (!m_socket->waitForReadyRead(int(remaining))) {
            // Closed by the receiver (what it sent before is still to be read) or timed out.
            m_reply += m_socket->read(MaxReplyBytes - m_reply.size());
            break;
        }
    }
    // Replied only means that some bytes came, perhaps cut short by the time-out, so callers test
    // the content again.
    return m_reply.isEmpty() ? NoReply : Replied;
}

bool CommandPortExchange::serverInfo(QString* name, QString* feature)
{
    const Result result = run(ServerTextCommand::getServerInfo(), kServerInfoConnectMs,
                              kServerInfoReplyMs, &ServerTextCommand::isServerInfoComplete);
    return result == Replied && ServerTextCommand::parseServerInfo(m_reply, name, feature);
}

bool CommandPortExchange::checkPassword(const QString& code)
{
    const Result result = run(ServerTextCommand::checkPassword(code), kCheckPasswordConnectMs,
                              kCheckPasswordReplyMs, &hasSuccess);
    close();
    return result == Replied && ServerTextCommand::isPasswordAccepted(m_reply);
}

int CommandPortExchange::passwordConfig()
{
    const Result result = run(ServerTextCommand::getPasswordConfig(), kPasswordConfigConnectMs,
                              kPasswordConfigReplyMs, &hasPassword);
    close();
    // Only a failed connection gives -1; a receiver that connects but stays silent counts as 0.
    if (result == NotConnected)
        return -1;
    return ServerTextCommand::isPasswordRequired(m_reply) ? 1 : 0;
}
