// Pincode decoding as the main window uses it, the other forms, and encode/decode round trips.
#include "pincodecodec.h"

#include <QtTest>

// Checks that pincodes turn into IPv4 addresses and back. A code is read as a number, subtracted
// from the largest number of its length, and the low bits of the difference are the octets: four
// for 8 letters, three for 6 letters or 8 digits, two for 6 digits. Since a code can hold more
// than the octets need, several codes mean the same address, and encoders pick among them. The
// tables pin fixed values and refusals; the round trips then run encoder output through the
// matching decoder. An empty string stands for a refusal throughout.
class TestPincodeCodec : public QObject
{
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("localIp");
        QTest::addColumn<QString>("address");

        const QString pc = QStringLiteral("192.168.1.5");
        QTest::newRow("ZZZZZZZZ is 0.0.0.0") << "ZZZZZZZZ" << pc << "0.0.0.0";
        // Letters are base-26 digits with A = 0. 26^8 - 1 = 208827064575, and modulo 2^32 this
        // leaves 2668634367, which is 159.16.32.255.
        QTest::newRow("AAAAAAAA wraps") << "AAAAAAAA" << pc << "159.16.32.255";
        // The differences from Z are 0, 10, 12, 1, 2, 13, 23, 10. Read in base 26, first letter
        // highest, they give 3232235796, which is 192.168.1.20.
        QTest::newRow("ZPNYXMCP") << "ZPNYXMCP" << pc << "192.168.1.20";
        QTest::newRow("8 letters need no local address") << "ZPNYXMCP" << "UNKNOWN IP" << "192.168.1.20";
        QTest::newRow("999999") << "999999" << pc << "192.168.0.0";
        QTest::newRow("000000") << "000000" << pc << "192.168.66.63";
        // 999999 - 123456 = 876543; modulo 65536 this is 24575 = 95 * 256 + 255. The first two
        // octets come from the local address.
        QTest::newRow("123456") << "123456" << pc << "192.168.95.255";
        QTest::newRow("6 digits, other network") << "123456" << "10.77.0.9" << "10.77.95.255";
        // Only the first two parts of the local address are used, so text behind the last one does
        // no harm.
        QTest::newRow("6 digits, trailing text in last part") << "123456" << "192.168.1.5 uid 0" << "192.168.95.255";
        QTest::newRow("6 digits, UNKNOWN IP") << "123456" << "UNKNOWN IP" << "";
        // Two octets would be enough, yet an address without four parts is refused.
        QTest::newRow("6 digits, 3-part local address") << "123456" << "192.168.1" << "";
        QTest::newRow("6 digits, empty local address") << "123456" << "" << "";
        QTest::newRow("lower case letters") << "abcdefgh" << pc << "";
        QTest::newRow("mixed case letters") << "ZPNYXMCp" << pc << "";
        QTest::newRow("letters with a digit") << "ABCDEFG1" << pc << "";
        QTest::newRow("letters with a blank") << "ABCD EFG" << pc << "";
        QTest::newRow("non-ASCII capital") << QString::fromUtf8("ABCDEFGÄ") << pc << "";
        QTest::newRow("digits with a letter") << "12345A" << pc << "";
        QTest::newRow("digits with a sign") << "-12345" << pc << "";
        // Unicode counts these as digits, so a general digit test would let them through; only 0
        // to 9 are accepted.
        QTest::newRow("full-width digits") << QString::fromUtf8("１２３４５６") << pc << "";
        QTest::newRow("7 letters") << "ABCDEFG" << pc << "";
        QTest::newRow("7 digits") << "1234567" << pc << "";
        QTest::newRow("5 digits") << "12345" << pc << "";
        QTest::newRow("9 letters") << "ABCDEFGHI" << pc << "";
        // This length and the 6 letters below have decoders of their own, but decode does not
        // choose them.
        QTest::newRow("8 digits are not decoded") << "12345678" << pc << "";
        QTest::newRow("6 letters are not decoded") << "ABCDEF" << pc << "";
        QTest::newRow("empty") << "" << pc << "";
    }

    void decode()
    {
        QFETCH(QString, code);
        QFETCH(QString, localIp);
        QFETCH(QString, address);
        const QString result = PincodeCodec().decode(code, localIp);
        QCOMPARE(result, address);
        QCOMPARE(result.isEmpty(), address.isEmpty());
    }

    void otherForms_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("result");
        QTest::newRow("letters6 ZZZZZZ") << "letters6" << "ZZZZZZ" << "0.0.0";
        // 26^6 - 1 = 308915775, modulo 2^24 = 6925887, which is 105.174.63.
        QTest::newRow("letters6 AAAAAA wraps at 2^24") << "letters6" << "AAAAAA" << "105.174.63";
        QTest::newRow("digits8 99999999") << "digits8" << "99999999" << "0.0.0";
        QTest::newRow("digits8 00000000") << "digits8" << "00000000" << "245.224.255";
        QTest::newRow("digits8 not a number") << "digits8" << "1234X678" << "";
        QTest::newRow("digits6 not a number") << "digits6" << "12X456" << "";
        // For this form only the number of octets is checked, so the result column stays empty.
        QTest::newRow("every 8-letter code decodes") << "letters8" << "AZAZAZAZ" << "";
    }

    void otherForms()
    {
        QFETCH(QString, form);
        QFETCH(QString, code);
        QFETCH(QString, result);
        PincodeCodec codec;
        if (form == "letters6")
            QCOMPARE(codec.decodeLetters6(code), result);
        else if (form == "digits8")
            QCOMPARE(codec.decodeDigits8(code), result);
        else if (form == "digits6")
            QCOMPARE(codec.decodeDigits6(code), result);
        else
            QCOMPARE(codec.decodeLetters8(code).split('.').size(), 4);
    }

    void characterClasses()
    {
        PincodeCodec codec;
        // An empty text passes both class tests, so a caller has to check the length as well.
        QVERIFY(codec.isAllDigits(""));
        QVERIFY(codec.isAllLetters(""));
        QVERIFY(codec.isAllDigits("0123456789"));
        QVERIFY(!codec.isAllDigits(QString::fromUtf8("٣")));
        QVERIFY(codec.isAllLetters("AZ"));
        QVERIFY(!codec.isAllLetters("Az"));
        QVERIFY(!codec.isAllLetters(QString::fromUtf8("É")));
        QCOMPARE(codec.letterIndices("AZB"), (QVector<int>{0, 25, 1, 0, 0, 0, 0, 0}));
        // The result has eight entries whatever the input. Lower case and digits give 0, the same
        // as 'A', so letters must be checked before the indices are trusted.
        QCOMPARE(codec.letterIndices("ZPNYXMc1"), (QVector<int>{25, 15, 13, 24, 23, 12, 0, 0}));
    }

    void roundTrips_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::newRow("private") << "192.168.1.20";
        QTest::newRow("zeros") << "0.0.0.0";
        QTest::newRow("top") << "255.255.255.255";
        QTest::newRow("rig") << "198.18.0.2";
    }

    // Every random multiple an encoder may pick decodes back to the same address.
    void roundTrips()
    {
        QFETCH(QString, ip);
        PincodeCodec codec;
        const QString lastThree = ip.section('.', 1);
        QSet<QString> codes8;
        // r adds r * 2^32 to the address. 26^8 holds 48 full multiples of 2^32, so 0 to 47 work
        // for any address.
        for (int r = 0; r < 48; ++r) {
            const QString code = codec.encodeLetters8(ip, r);
            QCOMPARE(code.size(), 8);
            QVERIFY2(codec.isAllLetters(code), qPrintable(code));
            QCOMPARE(codec.decode(code, QString()), ip);
            codes8.insert(code);
        }
        QCOMPARE(codes8.size(), 48);
        // The same for 24 bits: 26^6 / 2^24 is about 18.4, so 0 to 17 are allowed.
        for (int r = 0; r < 18; ++r) {
            const QString code = codec.encodeLetters6(ip, r);
            QCOMPARE(code.size(), 6);
            QCOMPARE(codec.decodeLetters6(code), lastThree);
        }
        QVERIFY(codec.encodeLetters8(ip, 48).isEmpty());
        QVERIFY(codec.encodeLetters6(ip, 18).isEmpty());
        // These encoders choose their multiple themselves, so several runs are made. The flag
        // selects 8 letters when true and 6 when false.
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(codec.decode(codec.encodeLetters(ip, true), QString()), ip);
            QCOMPARE(codec.decodeLetters6(codec.encodeLetters(ip, false)), lastThree);
            const QString digits = codec.encodeDigits8(ip);
            QCOMPARE(digits.size(), 8);
            QVERIFY(codec.isAllDigits(digits));
            QCOMPARE(codec.decodeDigits8(digits), lastThree);
        }
        // The 6-digit form carries the last two octets.
        const QString local = ip.section('.', 0, 1) + QStringLiteral(".7.7");
        const QString sixDigits = QStringLiteral("%1").arg(999999 - (ip.section('.', 2, 2).toInt() * 256 + ip.section('.', 3, 3).toInt()), 6, 10, QLatin1Char('0'));
        QCOMPARE(codec.decode(sixDigits, local), ip);
    }

    void encodersRefuseShortAddresses()
    {
        PincodeCodec codec;
        QVERIFY(codec.encodeLetters8("1.2.3").isEmpty());
        QVERIFY(codec.encodeLetters6("UNKNOWN IP").isEmpty());
        QVERIFY(codec.encodeDigits8("").isEmpty());
        const QStringList octets = codec.randomAddress().split('.');
        QCOMPARE(octets.size(), 4);
        // The highest octet accepted here is 254; 255 must not appear.
        for (const QString& o : octets)
            QVERIFY(o.toInt() >= 0 && o.toInt() <= 254);
    }
};

QTEST_APPLESS_MAIN(TestPincodeCodec)
#include "tst_pincodecodec.moc"
