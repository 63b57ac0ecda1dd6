// The receiver's feature word: hexadecimal text read like QString::toInt(&ok, 16), so
// quotes, values above 0x7FFFFFFF and other text read as 0, and a minus sign sets every bit.
#include "common.h"

#include <QtTest>

// Feeds feature texts to the version checks and compares the answers with the bits expected. Each
// row of bits_data gives one text and four flags, and bits puts that text through three predicates
// and, for the control channel, through readFeatureWord with a mask. Text that does not parse
// gives 0, so all four flags are then false.
class TestFeatureWord : public QObject
{
    Q_OBJECT

private slots:
    void bits_data()
    {
        QTest::addColumn<QString>("feature");
        QTest::addColumn<bool>("password");   // bit 6
        QTest::addColumn<bool>("windowed");   // bit 9
        QTest::addColumn<bool>("control");    // bit 20
        QTest::addColumn<bool>("previewV2");  // bit 21

        QTest::newRow("40: bit 6 only") << "40" << true << false << false << false;
        QTest::newRow("0x40 reads the same") << "0x40" << true << false << false << false;
        // 0x240 is 0x200 + 0x40, bits 9 and 6.
        QTest::newRow("240: bits 6 and 9") << "240" << true << true << false << false;
        QTest::newRow("blanks around") << " 240 " << true << true << false << false;
        // 0x2C0 is 0x200 + 0x80 + 0x40; the extra bit 7 must not disturb the answers.
        QTest::newRow("upper-case digits") << "0X2C0" << true << true << false << false;
        QTest::newRow("200000: second preview") << "200000" << false << false << false << true;
        QTest::newRow("300000: also control channel") << "300000" << false << false << true << true;
        QTest::newRow("64 is hexadecimal") << "64" << true << false << false << false;
        QTest::newRow("quotes left in") << "\"40\"" << false << false << false << false;
        // 4294967295 is more than a signed 32-bit number holds (2147483647), so the conversion
        // fails and gives 0.
        QTest::newRow("above signed range") << "FFFFFFFF" << false << false << false << false;
        QTest::newRow("7FFFFFFF: every bit") << "7FFFFFFF" << true << true << true << true;
        QTest::newRow("minus one: every bit") << "-1" << true << true << true << true;
        QTest::newRow("empty") << "" << false << false << false << false;
        QTest::newRow("not a number") << "feature" << false << false << false << false;
    }

    void bits()
    {
        QFETCH(QString, feature);
        QFETCH(bool, password);
        QFETCH(bool, windowed);
        QFETCH(bool, control);
        QFETCH(bool, previewV2);

        QCOMPARE(isPasswordVersion(feature), password);
        QCOMPARE(isWindowedVersion(feature), windowed);
        // 0x100000 is bit 20, tested on the word itself.
        QCOMPARE(bool(readFeatureWord(feature) & 0x100000), control);
        // Must come before the call that logs. The text has to match exactly, and Qt Test fails
        // the row if the message never arrives, so this also checks which branch ran.
        QTest::ignoreMessage(QtDebugMsg, previewV2 ? "vedioPreviewyes11" : "vedionoPreviewyes444");
        QCOMPARE(isPreviewV2Version(feature), previewV2);
    }
};

QTEST_GUILESS_MAIN(TestFeatureWord)
#include "tst_featureword.moc"
