#ifndef NETWORKINFO_H
#define NETWORKINFO_H

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QNetworkInterface>
#include <QObject>
#include <QString>
#include <QStringList>

// The address map: link kind -> IPv4 address text. Keys: 1 Ethernet, 2 Wi-Fi, 3 mobile
// (and any other kind of interface). A key is present only while NetworkManager lists an
// active connection of that kind; its value is empty when no suitable interface carries
// an address. Ordered by key, so the first key is the preferred link.
typedef QMap<int, QString> MP_IP;

// This PC's network links as NetworkManager and Qt see them. Stateless; every question
// asks the system anew. Methods block the calling thread while "nmcli" runs (at most
// 30 s). Each object is used on one thread at a time.
class NetworkInfo : public QObject
{
    Q_OBJECT

public:
    // What getIpMap needs to know of one interface.
    struct InterfaceFacts
    {
        QNetworkInterface::InterfaceType type;
        QNetworkInterface::InterfaceFlags flags;
        QList<QHostAddress> addresses;
    };

    explicit NetworkInfo(QObject* parent = nullptr);

    // Adds to map (callers pass an empty one) a key per active link kind with its address.
    void getIpMap(MP_IP& map);
    // "1"/"0" for Ethernet, Wi-Fi and mobile, in that order; "000" when none is active.
    QString getNetworkKinds();
    // The first active Wi-Fi connection's name; a null text when there is none.
    QString getWifiName();
    // Appends the interfaces' hardware addresses: Ethernet, then Wi-Fi, then the others.
    void getMacList(QStringList& list);
    // Runs the tool directly (no shell), waits up to 30 s, and returns its standard output
    // as UTF-8; a tool still running then is killed and what it wrote so far returned.
    QString runCommand(const QString& program, const QStringList& arguments);
    // Writes the host's names and every interface's addresses to the log.
    void dumpNetworkInfo();
    QString getFirstMac();
    QString getFirstIp();
    // "aabbccddeeff" -> "aa:bb:cc:dd:ee:ff"; three characters or fewer come back unchanged.
    static QString insertMacColons(const QString& mac);
    // The ":"-separated hexadecimal bytes of mac, in a zeroed 32-byte buffer that belongs
    // to the calling thread and is reused by its next call.
    static unsigned char* macToBytes(const QString& mac);

    // The parts of the above that read tool output or interface facts, without asking
    // the system.
    // The link-kind flags from the output of "nmcli connection show --active".
    static QString networkKindsFromListing(const QString& listing);
    // The first Wi-Fi connection's name in that output; a null text when there is none.
    static QString wifiNameFromListing(const QString& listing);
    // getIpMap's map from the link-kind flags and the interfaces, in Qt's order.
    static void fillIpMap(MP_IP& map, const QString& kinds, const QList<InterfaceFacts>& interfaces);
    static QList<InterfaceFacts> interfaceFacts();

private:
    QString activeConnections();
};

Q_DECLARE_METATYPE(MP_IP)

#endif // NETWORKINFO_H
