#include "mirrorstatemanager.h"

#include "QsLog.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

#include <chrono>

namespace {

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

MirrorStateManager::MirrorStateManager(QString ip)
    : m_ip(ip)
{
    // The socket's signals reach the manager's slots on the manager's own thread: the
    // manager object itself stays with its creator, which deletes it.
    connect(this, &MirrorStateManager::SignalStateMessag, this, &MirrorStateManager::dealStateMessage,
            Qt::DirectConnection);
    start(QThread::InheritPriority);
}

MirrorStateManager::~MirrorStateManager()
{
    Exit();
}

void MirrorStateManager::Exit()
{
    quit();
    qDebug() << "wait()" << monotonicMs();
    wait();
    m_bodyDone.load(std::memory_order_acquire);
    qDebug() << "delete ip" << monotonicMs();
    m_ip.clear();
}

void MirrorStateManager::run()
{
    try {
        runChannel();
    } catch (...) {
        qCritical("(%p): an uncatched exception occured in the thread", static_cast<void*>(this));
    }
    if (m_socket) {
        m_socket->close();
        delete m_socket;
        m_socket = nullptr;
    }
    qDebug() << "MirrorStateManager thread stopped";
    m_bodyDone.store(true, std::memory_order_release);
}

void MirrorStateManager::runChannel()
{
    qDebug() << this << "....run....";
    m_socket = new QTcpSocket;
    // Qt's own buffer would otherwise take in all the kernel holds at each read: megabytes at
    // a time from a receiver writing keywords at full speed, memory the thread's allocator
    // keeps. Reading it empty each time lets the next bytes in.
    m_socket->setReadBufferSize(kReadBufferBytes);
    m_socket->connectToHost(QHostAddress(m_ip), m_port, QIODevice::ReadWrite);
    connect(m_socket, &QTcpSocket::readyRead, this, &MirrorStateManager::getMessage, Qt::DirectConnection);
    exec();
}

void MirrorStateManager::getMessage()
{
    if (!m_socket || m_socket->bytesAvailable() <= 0)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (m_readLog.take()) {
        QLOG_DEBUG() << "Status: " << LogBudget::shortened(bytes);
    }
    const QByteArray block = m_parser.feed(bytes);
    if (!block.isEmpty())
        emit SignalStateMessag(QString::fromUtf8(block));
}

void MirrorStateManager::dealStateMessage(QString cmd)
{
    switch (MirrorStateParser::firstKeyword(cmd.toUtf8())) {
    case MirrorStateParser::StopMirror:
        mirrorRunning.store(0);
        break;
    case MirrorStateParser::DisconnectMirror:
        mirrorState.store(2);
        break;
    case MirrorStateParser::PauseMirror:
        mirrorState.store(3);
        break;
    case MirrorStateParser::ResumeMirror:
        emit signal_resume_mirror();
        break;
    case MirrorStateParser::NoKeyword:
        break;
    }
}
