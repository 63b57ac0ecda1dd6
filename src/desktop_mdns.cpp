#include "desktop_mdns.h"

#include "desktop_device.h"
#include "discoveryreply.h"
#include "udpcommanddatagram.h"

#include "QsLog.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QNetworkInterface>
#include <QUdpSocket>

namespace {

const int kPauseStepMs = 20;
const int kIdleStepMs = 100;
const int kStopPollMs = 20;
// A flood of junk must not flood the log: each pass logs this many dropped datagrams.
const int kLoggedDropsPerPass = 8;
const QByteArray kQueryName = QByteArrayLiteral("FindNimbraBox");

} // namespace

desktop_mdns::desktop_mdns() = default;

desktop_mdns::~desktop_mdns()
{
    stopSearch();
    wait();
}

void desktop_mdns::startSearch()
{
    stopRequest = 0;
    running = 1;
    start(QThread::InheritPriority);
}

void desktop_mdns::setPause(bool pause)
{
    paused = pause ? 1 : 0;
}

void desktop_mdns::stopSearch()
{
    if (!running)
        return;
    stopRequest = 1;
    while (running)
        QThread::msleep(kStopPollMs);
}

void desktop_mdns::buildFindPacket(char* buffer)
{
    UdpCommandDatagram::write(buffer, 0, kQueryName);
}

void desktop_mdns::broadcastToAllInterfaces(QUdpSocket* socket, const char* data, int length)
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            socket->writeDatagram(data, length, entry.broadcast(), Port);
            socket->flush();
        }
    }
}

void desktop_mdns::run()
{
    char query[UdpCommandDatagram::Size];
    socket = new QUdpSocket;
    // A failed bind is not fatal: the queries then leave from a port the system picks.
    if (!socket->bind(QHostAddress::Any, Port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        QLOG_DEBUG() << "discovery: cannot bind port" << Port << socket->errorString();
    }
    buildFindPacket(query);
    const QByteArray ownQuery(query, UdpCommandDatagram::Size);

    QElapsedTimer sinceQuery; // invalid until the first query, which goes out at once
    while (running && !stopRequest) {
        if (paused) {
            QThread::msleep(kPauseStepMs);
            continue;
        }
        readReplies(socket, ownQuery);

        if (!sinceQuery.isValid() || sinceQuery.elapsed() > QueryIntervalMs) {
            socket->writeDatagram(query, UdpCommandDatagram::Size, QHostAddress::Broadcast, Port);
            socket->flush();
            broadcastToAllInterfaces(socket, query, UdpCommandDatagram::Size);
            sinceQuery.start();
        } else {
            QThread::msleep(kIdleStepMs);
        }
    }
    delete socket;
    socket = nullptr;
    stopRequest = 0;
    running = 0;
}

void desktop_mdns::readReplies(QUdpSocket* udp, const QByteArray& ownQuery)
{
    auto* devices = new QList<desktop_device>;
    int dropped = 0;
    while (udp->hasPendingDatagrams()) {
        const qint64 size = udp->pendingDatagramSize();
        QByteArray datagram(int(qMax<qint64>(size, 1)), '\0');
        QHostAddress sender;
        const qint64 read = udp->readDatagram(datagram.data(), datagram.size(), &sender);
        if (read < 0)
            break;
        datagram.truncate(int(read));
        if (datagram == ownQuery)
            continue; // ours, or another PC's query: not a reply

        DiscoveryReply reply;
        const char* reason = nullptr;
        if (!DiscoveryReply::parse(datagram, sender.toString(), &reply, &reason)) {
            if (++dropped <= kLoggedDropsPerPass) {
                QLOG_DEBUG() << "discovery: ignored a datagram of" << datagram.size() << "bytes from"
                             << sender.toString() << "-" << reason;
            }
            continue;
        }
        desktop_device device;
        device.name = reply.name;
        device.ip = reply.ip;
        device.sn = reply.sn;
        devices->append(device);
    }
    if (dropped > kLoggedDropsPerPass) {
        QLOG_DEBUG() << "discovery: ignored" << dropped - kLoggedDropsPerPass << "more datagrams";
    }

    // Nobody connected would mean nobody frees the list.
    if (!devices->isEmpty() && isSignalConnected(QMetaMethod::fromSignal(&desktop_mdns::notifyResults)))
        emit notifyResults(devices);
    else
        delete devices;
}
