// Reading the network tools' answers: nmcli's list of active connections with Qt's
// interfaces into the address map, "ip route get" into this PC's address and "ip link
// show" into its MAC address. The rig test (test_netfacts.py) runs the real tools.
#include "networkinfo.h"
#include "runtimeconfig.h"

#include <QtTest>

// Canned tool output and hand-built interface facts go into the static functions of NetworkInfo
// and RuntimeConfig, so the cases neither run a tool nor depend on this PC's network. A slot
// ending in _data fills the rows that Qt Test then feeds, one at a time, to the slot of the same
// name without the suffix. The address map takes two steps: the listing is reduced to a string of
// three flags, and that string together with the interfaces fills the map. The list type has a
// name and a metatype declaration because a test table stores its columns by metatype.
typedef QList<NetworkInfo::InterfaceFacts> InterfaceList;
Q_DECLARE_METATYPE(InterfaceList)

namespace {

// The rows of ipMap_data take one of these flags away, or add IsLoopBack, to get an interface
// whose address must stay out of the map.
const QNetworkInterface::InterfaceFlags kUsable = QNetworkInterface::IsUp | QNetworkInterface::IsRunning
    | QNetworkInterface::CanBroadcast | QNetworkInterface::CanMulticast;

// The addresses keep the order given, which matters to the row where the last address of an
// interface wins.
NetworkInfo::InterfaceFacts iface(QNetworkInterface::InterfaceType type, QNetworkInterface::InterfaceFlags flags,
                                  const QStringList& addresses)
{
    // The members are filled by position, so this line depends on their order in InterfaceFacts.
    NetworkInfo::InterfaceFacts facts{type, flags, {}};
    for (const QString& address : addresses)
        facts.addresses << QHostAddress(address);
    return facts;
}

// nmcli pads its columns with blanks; names may hold single blanks.
const char kHeader[] = "NAME                UUID                                  TYPE      DEVICE  \n";
// This name fills its column, so just two blanks part it from the UUID while single blanks stand
// inside it: the narrowest gap a column split has to recognise.
const char kWired[] = "Wired connection 1  3c1e9a4f-6d2b-3f3e-9c77-2f0d3a1b5e01  ethernet  eth0    \n";
const char kWired2[] = "Dock                5b2c4a77-1f0e-4d5a-8a8e-7a0b1c2d3e4f  ethernet  eth1    \n";
const char kWifi[] = "Office Wi-Fi        0d9f1e2a-3b4c-4d5e-8f60-718293a4b5c6  wifi      wlan0   \n";
// The device name is as wide as its column, so this line ends without padding.
const char kGsm[] = "Mobile              9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d  gsm       cdc-wdm0\n";
const char kBridge[] = "docker0             1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b  bridge    docker0 \n";

// Nothing is put between the pieces: each has to bring its own line end, or two connections would
// merge into one line.
QString listing(std::initializer_list<const char*> lines)
{
    QString text;
    for (const char* line : lines)
        text += QLatin1String(line);
    return text;
}

} // namespace

class TestNetworkFacts : public QObject
{
    Q_OBJECT

private slots:
    // The expected string has one character per kind, in the order Ethernet, Wi-Fi, mobile: "110"
    // means that the first two are active.
    void networkKinds_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QString>("wifiName"); // null: none

        QTest::newRow("no output") << QString() << "000" << QString();
        QTest::newRow("header only") << listing({kHeader}) << "000" << QString();
        QTest::newRow("Ethernet") << listing({kHeader, kWired}) << "100" << QString();
        QTest::newRow("Ethernet and Wi-Fi") << listing({kHeader, kWired, kWifi}) << "110" << "Office Wi-Fi";
        QTest::newRow("mobile") << listing({kHeader, kGsm}) << "001" << QString();
        QTest::newRow("bridge counts as nothing") << listing({kHeader, kBridge}) << "000" << QString();
        // The word wifi is there, but a line with fewer than four columns must set no flag and
        // give no name.
        QTest::newRow("three columns are skipped") << "Office  wifi  wlan0\n" << "000" << QString();
        // The kind comes from the third column. A search of the whole line would also find the
        // name "ethernet" and give "110".
        QTest::newRow("Wi-Fi named ethernet is Wi-Fi") << "ethernet  0d9f  wifi  wlan0\n" << "010" << "ethernet";
        // A second Wi-Fi connection leaves the flag at 1 and does not replace the name. This
        // listing also shows that a header line is not required.
        QTest::newRow("first Wi-Fi names it")
            << listing({kWifi, "Guest  1a2b  wifi  wlan1\n"}) << "010" << "Office Wi-Fi";
        // Trimming takes off both the padding and the line end, so the last line must count
        // without them.
        QTest::newRow("no final line end") << QString(kWired).trimmed() << "100" << QString();
    }

    void networkKinds()
    {
        QFETCH(QString, listing);
        QFETCH(QString, kinds);
        QFETCH(QString, wifiName);
        QCOMPARE(NetworkInfo::networkKindsFromListing(listing), kinds);
        const QString name = NetworkInfo::wifiNameFromListing(listing);
        QCOMPARE(name, wifiName);
        // QString() and "" compare equal, so the comparison above cannot tell "no Wi-Fi" from an
        // empty name; this one can.
        QCOMPARE(name.isNull(), wifiName.isNull());
    }

    // Keys and addresses are parallel lists. Key 1 stands for Ethernet, 2 for Wi-Fi and 3 for
    // mobile, matching the positions in the string of kinds.
    void ipMap_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<InterfaceList>("interfaces");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("addresses");

        const auto eth = QNetworkInterface::Ethernet;
        const auto wifi = QNetworkInterface::Wifi;
        const auto down = QNetworkInterface::CanBroadcast | QNetworkInterface::CanMulticast;

        // Wi-Fi comes first in both inputs, yet Ethernet gets key 1: the key follows from the
        // kind, not from the order of discovery.
        QTest::newRow("Ethernet and Wi-Fi, first key 1")
            << listing({kHeader, kWifi, kWired})
            << InterfaceList{iface(wifi, kUsable, {"192.168.1.7"}), iface(eth, kUsable, {"10.0.0.5"})}
            << QList<int>{1, 2} << QStringList{"10.0.0.5", "192.168.1.7"};
        // The listing alone creates the key. With no usable interface behind it, the key stays in
        // the map with an empty address.
        QTest::newRow("Wi-Fi active, its interface down")
            << listing({kWifi}) << InterfaceList{iface(wifi, down, {"192.168.1.7"})} << QList<int>{2}
            << QStringList{""};
        QTest::newRow("two Ethernet interfaces: the last wins")
            << listing({kWired, kWired2})
            << InterfaceList{iface(eth, kUsable, {"10.0.0.5"}), iface(eth, kUsable, {"10.0.1.9"})}
            << QList<int>{1} << QStringList{"10.0.1.9"};
        QTest::newRow("last address of an interface wins")
            << listing({kWired}) << InterfaceList{iface(eth, kUsable, {"10.0.0.5", "10.0.0.6"})} << QList<int>{1}
            << QStringList{"10.0.0.6"};
        QTest::newRow("virtual interface lands nowhere")
            << listing({kWired, kBridge})
            << InterfaceList{iface(eth, kUsable, {"10.0.0.5"}),
                             iface(QNetworkInterface::Virtual, kUsable, {"172.17.0.1"})}
            << QList<int>{1} << QStringList{"10.0.0.5"};
        QTest::newRow("mobile takes any other kind")
            << listing({kGsm}) << InterfaceList{iface(QNetworkInterface::Unknown, kUsable, {"100.64.3.2"})}
            << QList<int>{3} << QStringList{"100.64.3.2"};
        QTest::newRow("nothing active: interfaces ignored")
            << QString() << InterfaceList{iface(eth, kUsable, {"10.0.0.5"})} << QList<int>{} << QStringList{};
        QTest::newRow("IPv6, zero and loopback ignored")
            << listing({kWired})
            << InterfaceList{iface(eth, kUsable, {"fe80::1", "0.0.0.0"}),
                             iface(eth, kUsable | QNetworkInterface::IsLoopBack, {"127.0.0.1"})}
            << QList<int>{1} << QStringList{""};
        // Each interface lacks just one flag, so a check that forgot either flag would let an
        // address through.
        QTest::newRow("no multicast, not running: ignored")
            << listing({kWired})
            << InterfaceList{iface(eth, kUsable & ~QNetworkInterface::CanMulticast, {"10.0.0.5"}),
                             iface(eth, kUsable & ~QNetworkInterface::IsRunning, {"10.0.0.6"})}
            << QList<int>{1} << QStringList{""};
    }

    void ipMap()
    {
        QFETCH(QString, listing);
        QFETCH(InterfaceList, interfaces);
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, addresses);
        MP_IP map;
        // For the first row the listing gives "110", which opens keys 1 and 2 before the
        // interfaces supply their addresses.
        NetworkInfo::fillIpMap(map, NetworkInfo::networkKindsFromListing(listing), interfaces);
        QCOMPARE(map.keys(), keys);
        QCOMPARE(map.values(), addresses);
    }

    void routeAddress_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("address");

        // Two addresses follow the destination; the one after "src" is wanted, not the gateway
        // after "via".
        QTest::newRow("with uid") << "8.8.8.8 via 198.18.0.2 dev tvp1a2b3c src 198.18.0.1 uid 0 \n    cache \n"
                                  << "198.18.0.1";
        QTest::newRow("older ip, no uid") << "8.8.8.8 via 10.0.0.1 dev eth0  src 10.0.0.5 \n    cache \n"
                                          << "10.0.0.5";
        // A plain search for "src " would first hit the end of "vethsrc " and return the word
        // "src" as the address, so the match has to begin at a word.
        QTest::newRow("device name ending in src") << "8.8.8.8 dev vethsrc src 10.1.2.3 uid 1000 \n    cache \n"
                                                   << "10.1.2.3";
        QTest::newRow("no src") << "8.8.8.8 via 10.0.0.1 dev eth0 uid 0 \n    cache \n" << "UNKNOWN IP";
        QTest::newRow("unreachable, nothing on stdout") << "" << "UNKNOWN IP";
        // The keyword is present but has no value, which must give the same text as no keyword at
        // all, not an empty string.
        QTest::newRow("src with nothing after") << "8.8.8.8 dev eth0 src " << "UNKNOWN IP";
    }

    void routeAddress()
    {
        QFETCH(QString, output);
        QFETCH(QString, address);
        QCOMPARE(RuntimeConfig::ipAddressFromRoute(output), address);
    }

    void linkMac_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("mac");

        const QString lo = "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN mode DEFAULT group "
                           "default qlen 1000\n    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n";
        const QString eth = "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UP mode "
                            "DEFAULT group default qlen 1000\n    link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff\n";
        // The peer suffix after the device name and the namespace after the broadcast address must
        // not disturb the search for the MAC address.
        const QString veth = "3: tvp1a2b3c@if2: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP "
                             "mode DEFAULT group default qlen 1000\n    link/ether 9a:0b:1c:2d:3e:4f brd "
                             "ff:ff:ff:ff:ff:ff link-netns tvc-1-rx\n";
        // Loopback comes first but is passed over, because its line says link/loopback; of the two
        // link/ether lines the earlier one counts.
        QTest::newRow("first ether link") << lo + eth + veth << "52:54:00:12:34:56";
        QTest::newRow("veth with its peer") << lo + veth << "9a:0b:1c:2d:3e:4f";
        // A missing MAC address is reported with the same text as a missing IP address.
        QTest::newRow("loopback only") << lo << "UNKNOWN IP";
        QTest::newRow("no output") << "" << "UNKNOWN IP";
    }

    void linkMac()
    {
        QFETCH(QString, output);
        QFETCH(QString, mac);
        QCOMPARE(RuntimeConfig::macAddressFromLinks(output), mac);
    }

    void macColons_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<QString>("withColons");
        QTest::newRow("twelve digits") << "a4bb6d0e5c21" << "a4:bb:6d:0e:5c:21";
        QTest::newRow("four") << "abcd" << "ab:cd";
        // An odd number of digits cannot be split into pairs, so the text comes back as it was.
        QTest::newRow("three unchanged") << "abc" << "abc";
        QTest::newRow("empty") << "" << "";
    }

    void macColons()
    {
        QFETCH(QString, digits);
        QFETCH(QString, withColons);
        QCOMPARE(NetworkInfo::insertMacColons(digits), withColons);
    }

    void macBytes()
    {
        // The empty part between the two colons yields no byte, and "1ff" keeps just its low eight
        // bits, 0xff. Four bytes result, and the fifth is still zero.
        const unsigned char* bytes = NetworkInfo::macToBytes("a4:bb::0e:1ff");
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes), 5), QByteArray("\xa4\xbb\x0e\xff\x00", 5));
        // At most 32 bytes; the rest of a longer text is left out, and the buffer is zeroed
        // for each call.
        QStringList many;
        for (int i = 0; i < 40; ++i)
            many << "7f";
        bytes = NetworkInfo::macToBytes(many.join(':'));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes), 32), QByteArray(32, '\x7f'));
        // The previous call filled all 32 bytes with 0x7f, so the 31 zeros expected here prove
        // that nothing of it remains.
        bytes = NetworkInfo::macToBytes("01");
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes), 32), QByteArray(1, '\x01') + QByteArray(31, '\0'));
    }
};

QTEST_GUILESS_MAIN(TestNetworkFacts)
#include "tst_networkfacts.moc"
