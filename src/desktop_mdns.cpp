#include "desktop_mdns.h"

#include "desktop_device.h"
#include "discoveryreply.h"
#include "udpcommanddatagram.h"

#include "QsLog.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMetaMethod>
#include <QNetworkInterface>
#include <QUdpSocket>

namespace {

const int kPauseStepMs = 20;
const int kIdleStepMs = 100;
const int kStopPollMs = 20;
// A flood of junk must not flood the log: this many dropped datagrams are logged one by one
// per report (one per query interval), the rest only counted.
const int kLoggedDropsPerReport = 8;
const QByteArray kQueryName = QByteArrayLiteral("FindNimbraBox");

// Every UDP datagram fits the read buffer whole.
const int kMaxDatagram = 65536;

// What one pass may read. Replies come from anyone on the LAN, at any rate: a pass that read
// while datagrams were pending might never end, and every record it made would cost the
// window. What a pass leaves unread waits in the socket, where the kernel drops what no
// longer fits.
// An ordinary pass, every 100 ms: the replies of a meeting room's receivers many times over.
const desktop_mdns::ReadBound kPassBound = {256, 256 * 1024, 10};
// The pass right after a query, while the receivers answer it: it keeps reading for a while,
// so that their answers find room in the socket even when a flood keeps it full, and
// receivers already listed stay listed.
const desktop_mdns::ReadBound kAnswerBound = {8192, 2 * 1024 * 1024, 50};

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
    bool answersDue = false;
    while (running && !stopRequest) {
        if (paused) {
            QThread::msleep(kPauseStepMs);
            continue;
        }
        readReplies(socket, ownQuery, answersDue ? kAnswerBound : kPassBound);
        answersDue = false;

        if (!sinceQuery.isValid() || sinceQuery.elapsed() > QueryIntervalMs) {
            reportDrops();
            socket->writeDatagram(query, UdpCommandDatagram::Size, QHostAddress::Broadcast, Port);
            socket->flush();
            broadcastToAllInterfaces(socket, query, UdpCommandDatagram::Size);
            sinceQuery.start();
            answersDue = true;
        } else {
            QThread::msleep(kIdleStepMs);
        }
    }
    delete socket;
    socket = nullptr;
    stopRequest = 0;
    running = 0;
}

void desktop_mdns::readReplies(QUdpSocket* udp, const QByteArray& ownQuery, const ReadBound& bound)
{
    auto* devices = new QList<desktop_device>;
    // Address -> its record in devices: one record per address, the newest.
    QHash<QString, int> recordOf;
    QByteArray buffer(kMaxDatagram, Qt::Uninitialized);
    QElapsedTimer reading;
    reading.start();
    int datagrams = 0;
    qint64 bytes = 0;
    const auto withinBound = [&] {
        return datagrams < bound.datagrams && bytes < bound.bytes && !reading.hasExpired(bound.ms);
    };
    while (withinBound() && udp->hasPendingDatagrams()) {
        QHostAddress sender;
        const qint64 read = udp->readDatagram(buffer.data(), buffer.size(), &sender);
        if (read < 0)
            break;
        ++datagrams;
        bytes += read;
        const QByteArray datagram(buffer.constData(), int(read));
        if (datagram == ownQuery)
            continue; // ours, or another PC's query: not a reply

        DiscoveryReply reply;
        const char* reason = nullptr;
        if (!DiscoveryReply::parse(datagram, sender.toString(), &reply, &reason)) {
            if (++ignoredDatagrams <= kLoggedDropsPerReport) {
                QLOG_DEBUG() << "discovery: ignored a datagram of" << datagram.size() << "bytes from"
                             << sender.toString() << "-" << reason;
            }
            continue;
        }
        desktop_device device;
        device.name = reply.name;
        device.ip = reply.ip;
        device.sn = reply.sn;
        const auto known = recordOf.constFind(device.ip);
        if (known != recordOf.constEnd()) {
            (*devices)[*known] = device;
        } else {
            recordOf.insert(device.ip, devices->size());
            devices->append(device);
        }
    }
    if (!withinBound() && udp->hasPendingDatagrams())
        ++cutPasses;

    // Nobody connected would mean nobody frees the list.
    if (!devices->isEmpty() && isSignalConnected(QMetaMethod::fromSignal(&desktop_mdns::notifyResults)))
        emit notifyResults(devices);
    else
        delete devices;
}

void desktop_mdns::reportDrops()
{
    if (ignoredDatagrams > kLoggedDropsPerReport) {
        QLOG_DEBUG() << "discovery: ignored" << ignoredDatagrams - kLoggedDropsPerReport
                     << "more datagrams since the last query";
    }
    if (cutPasses > 0) {
        QLOG_WARN() << "discovery: datagrams arrive faster than they are read;" << cutPasses
                    << "reads since the last query stopped at their bound, the system dropped the rest";
    }
    ignoredDatagrams = 0;
    cutPasses = 0;
}
