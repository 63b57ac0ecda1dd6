#include "desktop_saybaybay.h"

#include "servertextcommand.h"

#include <QDebug>
#include <QTcpSocket>

Desktop_saybaybay::Desktop_saybaybay()
    : socket(nullptr)
{
}

Desktop_saybaybay::~Desktop_saybaybay() = default;

void Desktop_saybaybay::setIp(const QString& address)
{
    std::lock_guard<std::mutex> lock(ipMutex);
    ip = address;
}

void Desktop_saybaybay::runnable()
{
    QString address;
    {
        std::lock_guard<std::mutex> lock(ipMutex);
        address = ip;
    }
    socket = new QTcpSocket();
    socket->connectToHost(address, Port, QIODevice::ReadWrite);
    if (socket->waitForConnected(ConnectTimeoutMs)) {
        qDebug() << "say bay bay...";
        socket->write(ServerTextCommand::sayByebye());
        socket->flush();
        // The worker has no event loop: what flush() could not hand over is written here,
        // before the close, or it would be dropped.
        if (socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(ConnectTimeoutMs);
    }
    socket->close();
    delete socket;
    socket = nullptr;
}
