#include "servedreceiver.h"

#include <QHostAddress>

#include <arpa/inet.h>

#include <atomic>

namespace {

// IPv4 in host byte order, 0 for nobody. A plain atomic: the servers' threads may still
// ask while the process ends, after every object with a destructor has gone.
std::atomic<quint32> servedAddress{0};

} // namespace

void ServedReceiver::serve(const QString& ip)
{
    // Read as the control channel reads the address it connects to.
    bool ok = false;
    const quint32 address = QHostAddress(ip).toIPv4Address(&ok);
    servedAddress.store(ok ? address : 0);
}

void ServedReceiver::serveNone()
{
    servedAddress.store(0);
}

bool ServedReceiver::isServed(const char* ip)
{
    in_addr peer;
    if (!ip || inet_pton(AF_INET, ip, &peer) != 1)
        return false;
    const quint32 served = servedAddress.load();
    return served != 0 && ntohl(peer.s_addr) == served;
}
