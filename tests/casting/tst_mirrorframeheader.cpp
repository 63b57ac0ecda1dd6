// The 128-byte frame header of a screen-mirror stream, its timestamp and the safe-mode
// scrambling of a frame's first bytes.
#include "mirrorframeheader.h"

#include <QtTest>

#include <cstring>

// Checks the header, timestamp and scramble code without an application object or event loop.
// Serialized headers and converted timestamps are compared with literal bytes and numbers from the
// data slots, which Qt Test runs before the slot of the same name. The live clock and the scramble
// have no fixed output to compare with, so they are held to properties instead: order, untouched
// bytes and kept distinctness.
class TestMirrorFrameHeader : public QObject
{
    Q_OBJECT

private slots:
    void wireForm_data()
    {
        QTest::addColumn<uint>("length");
        QTest::addColumn<int>("type");
        QTest::addColumn<quint64>("timestamp");
        QTest::addColumn<QByteArray>("first16");
        // Fields are little-endian: length 25 gives 19 00 00 00, type 256 gives 00 01, two zero
        // bytes follow, and the timestamp's low half 0x40000000 precedes its high half 5.
        QTest::newRow("config") << 25u << 256 << quint64(0x0000000540000000ull)
                                << QByteArray::fromHex("19000000000100000000004005000000");
        QTest::newRow("empty payload") << 0u << 257 << quint64(0)
                                       << QByteArray::fromHex("00000000010100000000000000000000");
        QTest::newRow("scrambled, large") << 0x01020304u << 259 << quint64(0x1122334455667788ull)
                                          << QByteArray::fromHex("04030201030100008877665544332211");
    }

    void wireForm()
    {
        QFETCH(uint, length);
        QFETCH(int, type);
        QFETCH(quint64, timestamp);
        QFETCH(QByteArray, first16);
        MirrorFrameHeader header;
        header.payload_length = length;
        header.payload_type = uint16_t(type);
        header.timestamp = timestamp;
        unsigned char out[MirrorFrameHeader::kSize];
        // The non-zero fill exposes any byte serialize() leaves unwritten: it would read back as
        // 0xee where the tail must be 0.
        std::memset(out, 0xee, sizeof out);
        header.serialize(out);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 16), first16.left(16));
        for (int i = 16; i < MirrorFrameHeader::kSize; ++i)
            QCOMPARE(int(out[i]), 0);
    }

    void timestamp_data()
    {
        QTest::addColumn<quint64>("ms");
        QTest::addColumn<quint32>("seconds");
        QTest::addColumn<quint32>("fraction");
        QTest::newRow("quarter second") << quint64(5250) << 5u << (1u << 30);
        QTest::newRow("whole second") << quint64(7000) << 7u << 0u;
        // The fraction is the millisecond remainder * 2^32 / 1000, rounded down: 0.999 *
        // 4294967296 is 4290672328.7.
        QTest::newRow("last millisecond") << quint64(999) << 0u << 4290672328u;
        QTest::newRow("half") << quint64(123456500) << 123456u << (1u << 31);
        // 4294967297.5 seconds overflow the upper half, so 2^32 drops out and 1 remains, with the
        // half second intact.
        QTest::newRow("seconds wrap at 32 bits") << quint64(4294967296000ull + 1500) << 1u << (1u << 31);
    }

    void timestamp()
    {
        QFETCH(quint64, ms);
        QFETCH(quint32, seconds);
        QFETCH(quint32, fraction);
        const uint64_t t = mirrorTimestampFromMilliseconds(ms);
        QCOMPARE(quint32(t >> 32), seconds);
        QCOMPARE(quint32(t & 0xffffffffu), fraction);
    }

    void timestampFollowsTheMonotonicClock()
    {
        uint64_t previous = mirrorTimestamp();
        const uint32_t start = monotonicMilliseconds();
        while (monotonicMilliseconds() - start < 30) {
            const uint64_t now = mirrorTimestamp();
            QVERIFY(now >= previous);
            previous = now;
        }
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // A second may tick over between the last sample and this clock read, so a difference of
        // one is accepted.
        QVERIFY(qAbs(qint64(previous >> 32) - qint64(ts.tv_sec)) <= 1);
    }

    void scrambleChangesOnlyTheFirst16Bytes()
    {
        QByteArray payload(40, '\0');
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(i * 7 + 1);
        // The copy shares its data only until payload.data() detaches, so it keeps the plain
        // bytes.
        const QByteArray original = payload;
        scrambleVideoFrame(reinterpret_cast<unsigned char*>(payload.data()), size_t(payload.size()));
        QVERIFY(payload.left(16) != original.left(16));
        QCOMPARE(payload.mid(16), original.mid(16));
        // Distinct inputs stay distinct: the scramble loses nothing.
        QByteArray other = original;
        other[3] = char(other[3] + 1);
        scrambleVideoFrame(reinterpret_cast<unsigned char*>(other.data()), size_t(other.size()));
        QVERIFY(other.left(16) != payload.left(16));
        // The first 16 inputs run 1, 8, 15 up to 106, all different, so the output must also hold
        // 16 different values.
        QCOMPARE(QSet<char>(payload.begin(), payload.begin() + 16).size(),
                 QSet<char>(original.begin(), original.begin() + 16).size());
    }

    // Ten bytes are fewer than the 16 that get scrambled, and such a payload must come back as it
    // was.
    void shortPayloadUnchanged()
    {
        QByteArray payload("0123456789");
        scrambleVideoFrame(reinterpret_cast<unsigned char*>(payload.data()), size_t(payload.size()));
        QCOMPARE(payload, QByteArray("0123456789"));
    }
};

QTEST_APPLESS_MAIN(TestMirrorFrameHeader)
#include "tst_mirrorframeheader.moc"
