/*
 * Combines two views of the PC's links: nmcli tells which kinds of connection are active, Qt's
 * interface list supplies the addresses. Listing text goes through columns() to become a
 * three-character flags text, and fillIpMap turns those flags into map keys and then looks for an
 * address for each key. The hardware address methods use Qt's list alone. The parsing and filling
 * steps are static and work on their arguments, while the get methods fetch fresh input for them.
 */
#include "networkinfo.h"

#include "QsLog.h"
#include "common.h"

#include <QHostInfo>

#include <algorithm>
#include <cmath>

namespace {

const int kCommandTimeoutMs = 30000;
const int kMacBufferBytes = 32;
// Positions in the flags text. The map's keys are one higher: Wi-Fi is flag 1 but key 2.
const char kEthernetKind = 0;
const char kWifiKind = 1;
const char kMobileKind = 2;

// A line of nmcli's table, cut into its columns: they are separated by runs of at least
// two blanks, while a connection name may hold single blanks.
QStringList columns(const QString& line)
{
    // The cut is made at pairs of blanks, so an odd run leaves one blank at the front of the next
    // piece: three blanks between "wifi" and "wlan0" give "wifi" and " wlan0".
    return line.split(QStringLiteral("  "), Qt::SkipEmptyParts);
}

QStringList listingLines(const QString& listing)
{
    return listing.split(QLatin1Char('\n'));
}

bool isIpv4(const QHostAddress& address)
{
    bool ok = false;
    const quint32 value = address.toIPv4Address(&ok);
    return ok && value != 0;
}

} // namespace

NetworkInfo::NetworkInfo(QObject* parent)
    : QObject(parent)
{
}

QString NetworkInfo::runCommand(const QString& program, const QStringList& arguments)
{
    return QString::fromUtf8(runProgram(program, arguments, kCommandTimeoutMs));
}

QString NetworkInfo::activeConnections()
{
    return runCommand(QStringLiteral("nmcli"),
                      {QStringLiteral("connection"), QStringLiteral("show"), QStringLiteral("--active")});
}

// Several rows may set the same flag, and rows of other types set none. One active Ethernet and
// one active Wi-Fi connection give "110"; an empty listing gives "000".
QString NetworkInfo::networkKindsFromListing(const QString& listing)
{
    QString flags = QStringLiteral("000");
    for (const QString& line : listingLines(listing)) {
        const QStringList pieces = columns(line);
        // Rows need at least four pieces; this passes over the empty piece of text after the last
        // line break.
        if (pieces.size() <= 3)
            continue;
        // contains() compares whole pieces and is case-sensitive, so a type such as "wifi-p2p"
        // does not count as "wifi".
        if (pieces.contains(QLatin1String("wifi")))
            flags[kWifiKind] = QLatin1Char('1');
        else if (pieces.contains(QLatin1String("ethernet")))
            flags[kEthernetKind] = QLatin1Char('1');
        else if (pieces.contains(QLatin1String("gsm")))
            flags[kMobileKind] = QLatin1Char('1');
    }
    return flags;
}

QString NetworkInfo::getNetworkKinds()
{
    return networkKindsFromListing(activeConnections());
}

QString NetworkInfo::wifiNameFromListing(const QString& listing)
{
    for (const QString& line : listingLines(listing)) {
        const QStringList pieces = columns(line);
        QLOG_DEBUG() << "strTotal = " << pieces;
        // The name is the first column and keeps its single blanks, so "My Home" comes back whole.
        if (pieces.size() >= 4 && pieces.contains(QLatin1String("wifi")))
            return pieces.first();
    }
    return QString();
}

QString NetworkInfo::getWifiName()
{
    return wifiNameFromListing(activeConnections());
}

// Works in two passes: the flags decide which keys exist, then the interfaces fill in values for
// those keys. With "110" keys 1 and 2 are made, and an address found on an interface of another
// type is dropped because key 3 is absent. Flags of a wrong length or "000" leave map untouched.
void NetworkInfo::fillIpMap(MP_IP& map, const QString& kinds, const QList<InterfaceFacts>& interfaces)
{
    if (kinds.size() != 3 || kinds == QLatin1String("000"))
        return;
    const int keyOf[] = {1, 2, 3};
    for (int kind = 0; kind < 3; ++kind) {
        if (kinds.at(kind) == QLatin1Char('1'))
            map.insert(keyOf[kind], QString());
    }
    // An interface must have all four flags set. One that is down, or cannot broadcast, is passed
    // over, and its kind's key then keeps the empty text unless another interface fills it.
    const QNetworkInterface::InterfaceFlags wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning
        | QNetworkInterface::CanBroadcast | QNetworkInterface::CanMulticast;
    for (const InterfaceFacts& facts : interfaces) {
        if ((facts.flags & wanted) != wanted || (facts.flags & QNetworkInterface::IsLoopBack))
            continue;
        // Whatever Qt does not class as Ethernet or Wi-Fi falls under the mobile key.
        int key = 3;
        if (facts.type == QNetworkInterface::Ethernet)
            key = 1;
        else if (facts.type == QNetworkInterface::Wifi)
            key = 2;
        if (!map.contains(key))
            continue;
        for (const QHostAddress& address : facts.addresses) {
            // Later matches overwrite earlier ones, so with several IPv4 addresses of one kind the
            // last in Qt's order stays.
            if (isIpv4(address))
                map[key] = address.toString();
        }
    }
}

// Copies Qt's live interface data into plain values, which lets fillIpMap work without querying
// the system.
QList<NetworkInfo::InterfaceFacts> NetworkInfo::interfaceFacts()
{
    QList<InterfaceFacts> result;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        InterfaceFacts facts{iface.type(), iface.flags(), {}};
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            facts.addresses << entry.ip();
        result << facts;
    }
    return result;
}

void NetworkInfo::getIpMap(MP_IP& map)
{
    const QString kinds = getNetworkKinds();
    // With no active kind there is nothing to fill, so the interfaces are not enumerated and map
    // stays as it was passed in.
    if (kinds == QLatin1String("000"))
        return;
    fillIpMap(map, kinds, interfaceFacts());
}

// Ethernet and Wi-Fi contribute at most one address apiece, that of the last interface of the
// type; the remaining types are collected in Qt's order.
void NetworkInfo::getMacList(QStringList& list)
{
    QString ethernet;
    QString wifi;
    QStringList others;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (iface.type() == QNetworkInterface::Loopback)
            continue;
        if (iface.type() == QNetworkInterface::Ethernet)
            ethernet = iface.hardwareAddress();
        else if (iface.type() == QNetworkInterface::Wifi)
            wifi = iface.hardwareAddress();
        else
            others << iface.hardwareAddress();
    }
    if (!ethernet.isEmpty())
        list << ethernet;
    if (!wifi.isEmpty())
        list << wifi;
    // Unlike the two above, these are not tested for being empty: an interface without a hardware
    // address adds an empty text.
    list << others;
}

QString NetworkInfo::getFirstMac()
{
    QStringList macs;
    getMacList(macs);
    return macs.isEmpty() ? QString() : macs.first();
}

// Takes the value of the lowest key present, which is empty when that link has no address, even if
// a later key has one.
QString NetworkInfo::getFirstIp()
{
    MP_IP map;
    getIpMap(map);
    return map.isEmpty() ? QString() : map.first();
}

QString NetworkInfo::insertMacColons(const QString& mac)
{
    QString result = mac;
    // For 12 characters this is lround(6.5) - 2 = 5 colons, for 4 it is lround(2.5) - 2 = 1. An
    // empty text gives -1, so the loop does not run.
    const int colons = int(std::lround(mac.size() / 2.0 + 0.5)) - 2;
    // Colons already inserted shift the text, so the positions are 2, 5, 8 and so on, not 2, 4, 6.
    for (int i = 0; i < colons; ++i)
        result.insert(2 + 3 * i, QLatin1Char(':'));
    return result;
}

// The number of bytes read is not returned; the rest of the buffer is zero. "aa::bb" gives 0xaa,
// 0xbb and 30 zeros, since empty pieces are skipped. Copy the result before calling again on the
// same thread.
unsigned char* NetworkInfo::macToBytes(const QString& mac)
{
    thread_local unsigned char buffer[kMacBufferBytes];
    std::fill(buffer, buffer + kMacBufferBytes, 0);
    int count = 0;
    for (const QString& piece : mac.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (count == kMacBufferBytes)
            break;
        // A piece that is not hexadecimal converts to 0 and still takes up a byte.
        buffer[count++] = static_cast<unsigned char>(piece.toInt(nullptr, 16) & 0xff);
    }
    return buffer;
}

void NetworkInfo::dumpNetworkInfo()
{
    const QString hostName = QHostInfo::localHostName();
    QLOG_DEBUG() << "主机名: " << hostName;
    QLOG_DEBUG();
    // A blocking name lookup; on failure the list is empty, which the code below has to allow for.
    const QList<QHostAddress> addresses = QHostInfo::fromName(hostName).addresses();
    QLOG_DEBUG() << "本主机上的IP地址列表，总计： " << addresses.size();
    for (const QHostAddress& address : addresses)
        QLOG_DEBUG() << address.toString();
    QLOG_DEBUG();
    if (!addresses.isEmpty()) {
        QLOG_DEBUG() << "first ip addr:" << addresses.first().toString();
    }
    QLOG_DEBUG();
    for (const QHostAddress& address : addresses) {
        if (address != QHostAddress(QHostAddress::LocalHost) && address.protocol() == QAbstractSocket::IPv4Protocol) {
            QLOG_DEBUG() << "first ipv4 addr:" << address.toString();
            break;
        }
    }
    QLOG_DEBUG();
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (int i = 0; i < interfaces.size(); ++i) {
        const QNetworkInterface& iface = interfaces.at(i);
        QLOG_DEBUG() << tr("########## 设备%1 ############").arg(i);
        QLOG_DEBUG() << tr("接口名称：") << iface.humanReadableName();
        QLOG_DEBUG() << tr("设备名称：") << iface.name();
        QLOG_DEBUG() << tr("硬件地址：") << iface.hardwareAddress();
        QLOG_DEBUG() << "硬件类型：" << iface.type();
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            QLOG_DEBUG() << "IP: " << entry.ip().toString();
            QLOG_DEBUG() << "子网掩码：" << entry.netmask().toString();
            QLOG_DEBUG() << "广播地址：" << entry.broadcast().toString();
        }
    }
}
