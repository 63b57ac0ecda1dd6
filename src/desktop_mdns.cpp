#include "desktop_mdns.h"

#include "desktop_device.h"
#include "discoverybatch.h"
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
// A flood of junk must not flood the log: this many dropped datagrams are logged one by one
// per report (one per query interval), the rest only counted.
const int kLoggedDropsPerReport = 8;
const QByteArray kQueryName = QByteArrayLiteral("FindNimbraBox");

// Every UDP datagram fits the read buffer whole.
const int kMaxDatagram = 65536;

// What one pass keeps (one record per sender address, the newest): records of at most this
// many addresses and bytes of their datagrams; what would pass them is counted and left out.
// A meeting room's receivers are a few dozen, and they answer a query at once, among the
// first datagrams of the pass that follows it.
const int kKeptAddresses = 4096;
const qint64 kKeptBytes = 2 * 1024 * 1024;
// A pass reads to the socket's end, but stops after this long while datagrams keep coming
// faster than it reads them: the thread must still send its queries and see a stop request.
const int kPassMs = 50;
// After a query, the pass keeps the socket drained this long, waiting for datagrams when it is
// empty: the answers then find room in the socket even when a flood keeps arriving.
const int kAnswersMs = 50;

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
        readReplies(socket, ownQuery, answersDue);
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

void desktop_mdns::readReplies(QUdpSocket* udp, const QByteArray& ownQuery, bool answersDue)
{
    DiscoveryBatch batch(kKeptAddresses, kKeptBytes);
    QByteArray buffer(kMaxDatagram, Qt::Uninitialized);
    QElapsedTimer reading;
    reading.start();
    const int drainMs = answersDue ? kAnswersMs : 0;
    for (;;) {
        if (!udp->hasPendingDatagrams()) {
            const qint64 wait = drainMs - reading.elapsed();
            if (wait > 0 && udp->waitForReadyRead(int(wait)))
                continue;
            break;
        }
        if (reading.hasExpired(qMax(kPassMs, drainMs))) {
            ++cutPasses;
            break;
        }
        QHostAddress sender;
        const qint64 read = udp->readDatagram(buffer.data(), buffer.size(), &sender);
        if (read < 0)
            break;
        const QString senderText = sender.toString();
        if (!batch.admits(DiscoveryReply::senderIp(senderText), read)) {
            ++leftOutDatagrams;
            continue;
        }
        const QByteArray datagram = QByteArray::fromRawData(buffer.constData(), int(read));
        if (datagram == ownQuery)
            continue; // ours, or another PC's query: not a reply

        DiscoveryReply reply;
        const char* reason = nullptr;
        if (!DiscoveryReply::parse(datagram, senderText, &reply, &reason)) {
            if (++ignoredDatagrams <= kLoggedDropsPerReport) {
                QLOG_DEBUG() << "discovery: ignored a datagram of" << datagram.size() << "bytes from"
                             << senderText << "-" << reason;
            }
            continue;
        }
        desktop_device device;
        device.name = reply.name;
        device.ip = reply.ip;
        device.sn = reply.sn;
        batch.keep(device, read);
    }

    // Nobody connected would mean nobody frees the list.
    if (!batch.isEmpty() && isSignalConnected(QMetaMethod::fromSignal(&desktop_mdns::notifyResults)))
        emit notifyResults(batch.take());
}

void desktop_mdns::reportDrops()
{
    if (ignoredDatagrams > kLoggedDropsPerReport) {
        QLOG_DEBUG() << "discovery: ignored" << ignoredDatagrams - kLoggedDropsPerReport
                     << "more datagrams since the last query";
    }
    if (cutPasses > 0) {
        QLOG_WARN() << "discovery: datagrams arrive faster than they are read;" << cutPasses
                    << "reads since the last query stopped after" << kPassMs << "ms, the system dropped the rest";
    }
    if (leftOutDatagrams > 0) {
        QLOG_WARN() << "discovery: left out" << leftOutDatagrams << "datagrams from further addresses since the"
                    << "last query: a read keeps the replies of" << kKeptAddresses << "addresses and"
                    << kKeptBytes / 1024 << "KB at most";
    }
    ignoredDatagrams = 0;
    cutPasses = 0;
    leftOutDatagrams = 0;
}
