// The discovery query's bytes, the parsing of receivers' replies, and the bounded batch one
// read hands on.
#include "discoverybatch.h"
#include "discoveryreply.h"
#include "udpcommanddatagram.h"

#include <QtTest>

#include <memory>

// Pins the byte layout of the discovery query, the rules for reading a receiver's answer, and the
// limits of the batch that collects answers. Each check is a pair of slots: Qt Test runs the one
// ending in _data first, then calls its partner once per row, which fetches the columns by name
// and type. A changed column must therefore change in both. The batch check replays a short script
// of offers against one DiscoveryBatch and compares what is taken out at the end.
class TestDiscoveryReply : public QObject
{
    Q_OBJECT

private slots:
    void datagramLayout_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("hex");
        // Five 4-byte big-endian words precede a 30-byte name field, 50 bytes in total. The first
        // word is the code and the fourth the name's length: "FindNimbraBox" has 13 letters, so
        // 0000000d, and 17 zero bytes fill the field.
        QTest::newRow("discovery query") << 0u << QByteArray("FindNimbraBox")
            << QByteArray("00000000" "00000000" "00000000" "0000000d" "00000000"
                          "46696e644e696d627261426f78" + QByteArray(17 * 2, '0'));
        QTest::newRow("screenshot request") << 26u << QByteArray("getScreenCap")
            << QByteArray("0000001a" "00000000" "00000000" "0000000c" "00000000"
                          "67657453637265656e436170" + QByteArray(18 * 2, '0'));
        QTest::newRow("30-byte name fills it") << 7u << QByteArray(30, 'n')
            << QByteArray("00000007" "00000000" "00000000" "0000001e" "00000000" + QByteArray(30, 'n').toHex());
        // A name one byte too long is not cut: the result is 50 zero bytes, so even the code 7 is
        // missing from the first word.
        QTest::newRow("31-byte name does not fit") << 7u << QByteArray(31, 'n') << QByteArray(100, '0');
    }

    void datagramLayout()
    {
        QFETCH(quint32, code);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, hex);
        const QByteArray datagram = UdpCommandDatagram::build(code, name);
        QCOMPARE(datagram.size(), 50);
        QCOMPARE(datagram.toHex(), hex);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("sn");
        // Parts are split at ':' and counted from 0: part 1 is the name, and the text after '=' in
        // part 5 becomes sn. The address comes from the sender, not from the text.
        QTest::newRow("worked example") << QByteArray("a:Room-1:x:y:z:sn=12345") << "192.168.1.20" << true
                                        << "Room-1" << "192.168.1.20" << "12345";
        // The ::ffff: prefix is dropped, so ip is the plain dotted form.
        QTest::newRow("IPv4-mapped sender") << QByteArray("a:Room-1:x:y:z:sn=40") << "::ffff:198.18.0.2" << true
                                            << "Room-1" << "198.18.0.2" << "40";
        QTest::newRow("7 parts use 1 and 5") << QByteArray("a:R:x:y:z:sn=100040:extra") << "10.0.0.2" << true
                                             << "R" << "10.0.0.2" << "100040";
        QTest::newRow("feature between first and second =") << QByteArray("a:R:x:y:z:sn=40=9") << "10.0.0.2" << true
                                                            << "R" << "10.0.0.2" << "40";
        // Empty parts count towards the six required: four empty ones, "x" and "=". Skipping them
        // would leave two and refuse the reply.
        QTest::newRow("empty parts kept") << QByteArray("::::x:=") << "10.0.0.2" << true << "" << "10.0.0.2" << "";
        // The explicit length is needed because QByteArray would otherwise end at the zero byte.
        // Parsing stops there, so sn is "12" and the text behind it is ignored.
        QTest::newRow("cut at a zero byte") << QByteArray("a:R:x:y:z:sn=12\0garbage:more", 29) << "10.0.0.2" << true
                                            << "R" << "10.0.0.2" << "12";
        QTest::newRow("UTF-8 name") << QByteArray("a:\xE4\xBC\x9A\xE8\xAE\xAE:x:y:z:sn=0") << "10.0.0.2" << true
                                    << QString::fromUtf8("会议") << "10.0.0.2" << "0";
        QTest::newRow("markup stays text") << QByteArray("a:<b>X</b>:x:y:z:sn=0") << "10.0.0.2" << true
                                           << "<b>X</b>" << "10.0.0.2" << "0";
        QTest::newRow("5 parts ignored") << QByteArray("a:R:x:y:sn=40") << "10.0.0.2" << false << "" << "" << "";
        // Only "a:R:x:y" remains before the zero byte, which is four parts, so the reply is
        // refused.
        QTest::newRow("zero byte before the sixth part") << QByteArray("a:R:x:y\0:z:sn=1", 15) << "10.0.0.2" << false
                                                         << "" << "" << "";
        QTest::newRow("no = in part 5") << QByteArray("a:R:x:y:z:sn40") << "10.0.0.2" << false << "" << "" << "";
        // Code 0 makes the first byte zero, so a query that comes back to its own sender has no
        // text to split.
        QTest::newRow("own query reads as empty text") << UdpCommandDatagram::build(0, "FindNimbraBox") << "10.0.0.1"
                                                        << false << "" << "" << "";
        QTest::newRow("empty datagram") << QByteArray() << "10.0.0.2" << false << "" << "" << "";
        // Undecodable bytes do not refuse the reply; each of the two becomes U+FFFD, written here
        // as EF BF BD.
        QTest::newRow("invalid UTF-8") << QByteArray("a:\xFF\xFE:x:y:z:sn=1") << "10.0.0.2" << true
                                       << QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD") << "10.0.0.2" << "1";
    }

    void parse()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, sender);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        QFETCH(QString, ip);
        QFETCH(QString, sn);
        DiscoveryReply reply;
        const char* reason = nullptr;
        QCOMPARE(DiscoveryReply::parse(datagram, sender, &reply, &reason), ok);
        // A refusal must set a reason and a success must leave the pointer null. The other columns
        // are compared only for accepted replies.
        QCOMPARE(reason == nullptr, ok);
        if (ok) {
            QCOMPARE(reply.name, name);
            QCOMPARE(reply.ip, ip);
            QCOMPARE(reply.sn, sn);
        }
    }

    // One read's batch: one record per address, the newest, in the order the addresses first
    // came, for at most 2 addresses and 100 bytes. Steps "ip name bytes": a reply offered;
    // those the batch does not admit are left out.
    void batch_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("records"); // "ip name"
        QTest::newRow("newest per address, first-come order")
            << QStringList{"10.0.0.2 A 10", "10.0.0.3 B 10", "10.0.0.2 A2 10"}
            << QStringList{"10.0.0.2 A2", "10.0.0.3 B"};
        QTest::newRow("a further address left out, the known ones still follow")
            << QStringList{"10.0.0.2 A 10", "10.0.0.3 B 10", "10.0.0.4 C 10", "10.0.0.3 B2 10"}
            << QStringList{"10.0.0.2 A", "10.0.0.3 B2"};
        // 60 + 50 = 110 passes the limit of 100, but 60 + 40 = 100 just fits. The refused B leaves
        // nothing behind, so B2 enters as the first reply of its address.
        QTest::newRow("bytes: a reply that would pass them is left out")
            << QStringList{"10.0.0.2 A 60", "10.0.0.3 B 50", "10.0.0.3 B2 40"}
            << QStringList{"10.0.0.2 A", "10.0.0.3 B2"};
        // A2 replaces A, so the total is 90 and not 150. A3 alone exceeds 100 and is refused,
        // which leaves A2 in the batch.
        QTest::newRow("bytes: a newer reply counts instead of the older one")
            << QStringList{"10.0.0.2 A 60", "10.0.0.2 A2 90", "10.0.0.2 A3 101"}
            << QStringList{"10.0.0.2 A2"};
    }

    void batch()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, records);
        DiscoveryBatch batch(2, 100);
        QVERIFY(batch.isEmpty());
        for (const QString& step : steps) {
            const QStringList f = step.split(' ');
            // The batch is asked before each keep, with the same address and byte count that keep
            // then receives.
            if (!batch.admits(f.at(0), f.at(2).toInt()))
                continue;
            desktop_device d;
            d.ip = f.at(0);
            d.name = f.at(1);
            batch.keep(d, f.at(2).toInt());
        }
        // The list from take belongs to the caller; the unique_ptr frees it even when a later
        // check returns early.
        std::unique_ptr<QList<desktop_device>> taken(batch.take());
        QStringList kept;
        for (const desktop_device& d : qAsConst(*taken))
            kept.append(d.ip + ' ' + d.name);
        QCOMPARE(kept, records);
        QVERIFY(batch.isEmpty());
        // Emptied by take: it admits again as a new batch.
        QVERIFY(batch.admits(QStringLiteral("10.0.0.9"), 100));
    }
};

QTEST_APPLESS_MAIN(TestDiscoveryReply)
#include "tst_discoveryreply.moc"
