#include "socketowner.h"

#include "QsLog.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

SocketOwner::SocketOwner(QObject* parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
{
    connect(m_socket, &QTcpSocket::readyRead, this, &SocketOwner::read);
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
    qDebug() << "write: " << data;
    const qint64 written = m_socket->write(data);
    if (written < 0) {
        QLOG_DEBUG() << "ret" << written;
    }
    m_socket->flush();
}

void SocketOwner::read()
{
    if (m_socket->bytesAvailable() <= 0)
        return;
    int dropped = 0;
    const QList<QByteArray> lines = m_lines.feed(m_socket->readAll(), &dropped);
    if (dropped > 0) {
        QLOG_DEBUG() << "control channel: dropped" << dropped << "line(s) longer than"
                     << LineBuffer::kDefaultMaxLineBytes << "bytes";
    }
    if (lines.isEmpty())
        return;
    emit receCmd(QString::fromUtf8(lines.join('\n')));
}
