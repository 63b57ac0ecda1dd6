#include "socketowner.h"

#include "QsLog.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <sys/ioctl.h>
#include <sys/socket.h>

SocketOwner::SocketOwner(int unwrittenBytes, QObject* parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
    , m_unwrittenBytes(unwrittenBytes)
{
    // Qt's own buffer would otherwise take in everything the kernel holds, however much the
    // receiver sends.
    m_socket->setReadBufferSize(kReadBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &SocketOwner::readyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &SocketOwner::resumeReading);
}

void SocketOwner::connectServer(QString ip)
{
    qDebug() << "SocketOwner::connectServer QString ip" << ip;
    // Only a numeric address: a host name gives an invalid address and the connect fails
    // (no name look-up on the GUI thread).
    const QHostAddress address(ip);
    bool connected = false;
    if (!address.isNull()) {
        m_socket->connectToHost(address, kControlPort, QIODevice::ReadWrite);
        connected = m_socket->waitForConnected(kConnectWaitMs);
    }
    if (connected) {
        QLOG_DEBUG() << "socket connect to ip success";
        emit sendheart();
    } else {
        // A connect still under way would otherwise complete later, behind the failure
        // already reported, and carry messages with no heartbeat watching it.
        m_socket->abort();
        emit connectFailed();
        QLOG_DEBUG() << "socket connect fail";
    }
}

void SocketOwner::disconnectServer()
{
    // What was received and not yet handed on goes with the connection, as does a partial line.
    m_socket->read(m_socket->bytesAvailable());
    m_lines.clear();
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->disconnectFromHost();
    } else {
        QLOG_DEBUG() << "socketOwner is disconnect";
    }
}

void SocketOwner::write(QByteArray data)
{
    if (m_refusedWrites == kRefusedWritesBeforeFailure) {
        m_refusedWrites = 0;
        emit connectFailed();
        return;
    }
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        ++m_refusedWrites;
        QLOG_DEBUG() << "socket is disconnect";
        return;
    }
    // One message per line on the wire: the JSON writer escapes line feeds inside values,
    // so the only ones are those of its indented layout.
    data.replace('\n', QByteArray());
    data.append('\n');
    if (m_writeLog.take())
        qDebug() << "write: " << LogBudget::shortened(data, kShownWriteBytes);
    const qint64 written = m_socket->write(data);
    if (written < 0) {
        QLOG_DEBUG() << "ret" << written;
    }
    m_socket->flush();
}

void SocketOwner::holdReading(bool held)
{
    if (held == m_readingHeld)
        return;
    m_readingHeld = held;
    resumeReading();
}

bool SocketOwner::readingHeld() const
{
    return m_readingHeld || m_socket->bytesToWrite() >= m_unwrittenBytes;
}

std::optional<QList<QByteArray>> SocketOwner::unreadLines(int maxBytes) const
{
    if (readingHeld())
        return QList<QByteArray>();
    // Bytes the socket has not taken in yet (its buffer full, or its read notice not handled
    // yet because the GUI thread was busy) are known to the kernel only: they are peeked at,
    // and left for the socket.
    const qint64 buffered = m_socket->bytesAvailable();
    const int queued = kernelQueued();
    if (buffered + queued > maxBytes)
        return std::nullopt;
    QByteArray unread = m_socket->peek(buffered);
    if (queued > 0) {
        QByteArray kernel(queued, Qt::Uninitialized);
        const ssize_t peeked = ::recv(int(m_socket->socketDescriptor()), kernel.data(), size_t(queued),
                                      MSG_PEEK | MSG_DONTWAIT);
        if (peeked > 0)
            unread.append(kernel.constData(), int(peeked));
    }
    // A line begun by an earlier read ends in these bytes.
    LineBuffer lines = m_lines;
    return lines.feed(unread);
}

int SocketOwner::kernelQueued() const
{
    const qintptr descriptor = m_socket->socketDescriptor();
    int queued = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

void SocketOwner::resumeReading()
{
    // No new readyRead comes for bytes already buffered.
    if (!readingHeld() && m_socket->bytesAvailable() > 0)
        scheduleRead();
}

void SocketOwner::readyRead()
{
    // A read already due on a later turn takes these bytes too.
    if (!m_readScheduled)
        read();
}

void SocketOwner::scheduleRead()
{
    if (m_readScheduled)
        return;
    m_readScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_readScheduled = false;
        read();
    });
}

void SocketOwner::read()
{
    if (readingHeld() || m_socket->bytesAvailable() <= 0)
        return;
    int dropped = 0;
    const QList<QByteArray> lines = m_lines.feed(m_socket->read(kBytesPerTurn), &dropped);
    // The rest waits in the socket; no new readyRead comes for bytes already buffered.
    if (m_socket->bytesAvailable() > 0)
        scheduleRead();
    if (dropped > 0 && m_dropLog.take()) {
        QLOG_DEBUG() << "control channel: dropped" << dropped << "line(s) longer than"
                     << LineBuffer::kDefaultMaxLineBytes << "bytes";
    }
    if (lines.isEmpty())
        return;
    emit receCmd(QString::fromUtf8(lines.join('\n')));
}
