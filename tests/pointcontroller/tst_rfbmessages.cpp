// The reverse-control messages on their own: the keys the receiver may press, the
// scaling of its pointer positions to this PC's screen, and the two byte orders.
#include "rfbmessages.h"

#include <QtTest>

#include <cstring>
#include <set>

namespace {

// Searches linearly and returns a pointer into keysymTable itself, or null when the keysym has no
// row.
const KeysymRow* findRow(quint32 keysym)
{
    for (const KeysymRow& row : keysymTable) {
        if (row.keysym == keysym)
            return &row;
    }
    return nullptr;
}

// Copies the bytes unconverted, so multi-byte fields keep the order they have in the stream and
// the functions under test must do the swapping. The hex text has to spell at least sizeof(Msg)
// bytes (16 digits for an 8-byte message), and Msg must be trivially copyable.
template <typename Msg>
Msg fromHex(const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    Msg msg;
    std::memcpy(&msg, bytes.constData(), sizeof msg);
    return msg;
}

} // namespace

class TestRfbMessages : public QObject
{
    Q_OBJECT

private slots:
    // Several keysyms share a virtual key and are told apart by the extended flag alone: Home and
    // KP_Home are both 0x24, with 1 and 0.
    void keysymTableRows_data()
    {
        QTest::addColumn<quint32>("keysym");
        QTest::addColumn<int>("virtualKey");
        QTest::addColumn<int>("extended");

        QTest::newRow("BackSpace") << 0xFF08u << 0x08 << 0;
        QTest::newRow("Clear") << 0xFF0Bu << 0x0C << 0;
        QTest::newRow("KP_Begin is Clear") << 0xFF9Du << 0x0C << 0;
        QTest::newRow("Break") << 0xFF6Bu << 0x03 << 1;
        QTest::newRow("Delete") << 0xFFFFu << 0x2E << 1;
        QTest::newRow("Home") << 0xFF50u << 0x24 << 1;
        QTest::newRow("KP_Home is Home, not extended") << 0xFF95u << 0x24 << 0;
        QTest::newRow("End") << 0xFF57u << 0x23 << 1;
        QTest::newRow("KP_End is End") << 0xFF9Cu << 0x23 << 0;
        QTest::newRow("KP_Prior is Prior") << 0xFF9Au << 0x21 << 0;
        QTest::newRow("KP_Next is Next") << 0xFF9Bu << 0x22 << 0;
        QTest::newRow("KP_Insert is Insert") << 0xFF9Eu << 0x2D << 0;
        QTest::newRow("Insert") << 0xFF63u << 0x2D << 1;
        QTest::newRow("KP_Enter") << 0xFF8Du << 0x0D << 1;
        QTest::newRow("KP_Divide") << 0xFFAFu << 0x6F << 1;
        QTest::newRow("KP_0") << 0xFFB0u << 0x60 << 0;
        QTest::newRow("KP_9") << 0xFFB9u << 0x69 << 0;
        QTest::newRow("F1") << 0xFFBEu << 0x70 << 0;
        QTest::newRow("F24") << 0xFFD5u << 0x87 << 0;
        QTest::newRow("Super_L") << 0xFFEBu << 0x5B << 0;
        QTest::newRow("Shift_L") << 0xFFE1u << 0x10 << 0;
        // The right-hand modifiers do not follow one pattern. Shift_R has a virtual key of its own
        // (0xA1), Control_R reuses 0x11 with the extended flag, and Alt_R has both its own key and
        // the flag.
        QTest::newRow("Shift_R") << 0xFFE2u << 0xA1 << 0;
        QTest::newRow("Control_L") << 0xFFE3u << 0x11 << 0;
        QTest::newRow("Control_R") << 0xFFE4u << 0x11 << 1;
        QTest::newRow("Alt_L") << 0xFFE9u << 0x12 << 0;
        QTest::newRow("Alt_R") << 0xFFEAu << 0xA5 << 1;
    }

    void keysymTableRows()
    {
        QFETCH(quint32, keysym);
        QFETCH(int, virtualKey);
        QFETCH(int, extended);
        const KeysymRow* row = findRow(keysym);
        // Ends the test for this row when the keysym is missing, before the pointer is read.
        QVERIFY(row);
        QCOMPARE(int(row->virtualKey), virtualKey);
        QCOMPARE(int(row->extended), extended);
    }

    // Checks the table as a whole, so a change to one row can fail here even when the sampled rows
    // in keysymTableRows() still pass.
    void keysymTableShape()
    {
        QCOMPARE(sizeof(KeysymRow), size_t(8));
        std::set<quint32> keysyms;
        int extended = 0;
        for (const KeysymRow& row : keysymTable) {
            // insert() reports false for a keysym already seen. A duplicate would leave its second
            // row unreachable, since findRow() stops at the first match; the message names it in
            // hex.
            QVERIFY2(keysyms.insert(row.keysym).second, qPrintable(QString::number(row.keysym, 16)));
            // Function, keypad, editing and modifier keysyms only: never a character.
            QVERIFY(row.keysym >= 0xFF00 && row.keysym <= 0xFFFF);
            QCOMPARE(int(row.reserved[0]) + int(row.reserved[1]), 0);
            extended += row.extended;
        }
        // With duplicates ruled out above, the set's size equals the number of rows. Adding or
        // removing a key means updating this number, and the next one too if the key is extended.
        QCOMPARE(int(keysyms.size()), 88);
        QCOMPARE(extended, 15);
        // Each run of consecutive keys carries consecutive virtual keys.
        for (quint32 k = 0; k < 24; ++k)
            QCOMPARE(int(findRow(0xFFBE + k)->virtualKey), 0x70 + int(k));
        // KP_0 to KP_9 run from 0xFFB0 to 0xFFB9 and map to 0x60 to 0x69.
        for (quint32 k = 0; k < 10; ++k)
            QCOMPARE(int(findRow(0xFFB0 + k)->virtualKey), 0x60 + int(k));
        // Pairs 0xFF95 to 0xFF99 with 0xFF50 to 0xFF54. Only the virtual keys are compared,
        // because the extended flag differs, as it does for Home.
        for (quint32 k = 0; k < 5; ++k)
            QCOMPARE(findRow(0xFF95 + k)->virtualKey, findRow(0xFF50 + k)->virtualKey);
    }

    void scaling_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("space");
        QTest::addColumn<int>("network");
        QTest::addColumn<int>("windows");

        // 1405 * 1366 / 1920 is about 999.6: the network form drops the fraction and gives 999,
        // the Windows form rounds to 1000.
        QTest::newRow("1405 on 1366: truncated vs rounded") << 1405 << 1366 << 1920 << 999 << 1000;
        QTest::newRow("960 on 1366: exact") << 960 << 1366 << 1920 << 683 << 683;
        QTest::newRow("703 on 768") << 703 << 768 << 1080 << 499 << 500;
        // 1919 * 1366 / 1920 is about 1365.3, so both forms land on the last pixel column, 1365,
        // and rounding does not push it off the screen.
        QTest::newRow("far edge") << 1919 << 1366 << 1920 << 1365 << 1365;
        QTest::newRow("origin") << 0 << 1366 << 1920 << 0 << 0;
        QTest::newRow("same size") << 1234 << 1920 << 1920 << 1234 << 1234;
        QTest::newRow("4K doubles") << 1079 << 2160 << 1080 << 2158 << 2158;
        QTest::newRow("unknown screen") << 1405 << 0 << 1920 << 0 << 0;
        // Values past the space are scaled like the others and not clamped to the screen: 65535 *
        // 1366 / 1920 is about 46625.4.
        QTest::newRow("beyond the space") << 65535 << 1366 << 1920 << 46625 << 46625;
    }

    void scaling()
    {
        QFETCH(int, value);
        QFETCH(int, screen);
        QFETCH(int, space);
        QFETCH(int, network);
        QFETCH(int, windows);
        QCOMPARE(int(scaleNetworkCoordinate(quint16(value), screen, space)), network);
        QCOMPARE(int(scaleWinCoordinate(quint16(value), screen, space)), windows);
    }

    // Feeds both decoders the same position and wheel value in opposite byte orders. With the
    // screen as large as the space, scaling changes nothing, so a wrong number can only come from
    // the byte order.
    void byteOrders()
    {
        QCOMPARE(rfbKeysym(fromHex<rfbKeyEventMsg>("040100000000ff0d")), 0xFF0Du);
        // Four different bytes make a swap of any two of them show up in the result.
        QCOMPARE(rfbKeysym(fromHex<rfbKeyEventMsg>("0401000012345678")), 0x12345678u);

        // x 1405, y 703, wheel 1 in each order, on a screen as large as the space.
        const QSize same(1920, 1080);
        // 05 7d is 1405 and 02 bf is 703, high byte first. Read the other way round, x would be
        // 32005.
        const ScaledPointerEvent network = scaleNetworkPointer(fromHex<rfbPointerEventMsg>("0508057d02bf0001"), same);
        QCOMPARE(int(network.code), 8);
        QCOMPARE(int(network.x), 1405);
        QCOMPARE(int(network.y), 703);
        QCOMPARE(int(network.wheel), 1);
        // The same fields with the low byte first: 7d 05, bf 02 and 01 00. The code is a single
        // byte, 0x10 = 16, and has no order to swap.
        const ScaledPointerEvent windows = scaleWinPointer(fromHex<rfbPointerEventMsg>("06107d05bf020100"), same);
        QCOMPARE(int(windows.code), 16);
        QCOMPARE(int(windows.x), 1405);
        QCOMPARE(int(windows.y), 703);
        QCOMPARE(int(windows.wheel), 1);
    }
};

// Runs without an application object, which is enough while the tests call plain functions; one
// that needs an event loop would need a different main macro.
QTEST_APPLESS_MAIN(TestRfbMessages)
#include "tst_rfbmessages.moc"
