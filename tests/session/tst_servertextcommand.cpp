// The exact bytes of every command-port request, the point scaling, and the reply tests.
#include "servertextcommand.h"

#include "common.h"

#include <QtTest>

using STC = ServerTextCommand;

// Pins the text protocol of the command port: the bytes of each request, the conversion of points
// to the receiver's 1280 x 720 space, and the reading of replies. Requests are static builders
// that return a QByteArray, so the tables compare finished bytes and need no connection. On the
// reply side, one function tells when enough has been read, another extracts name and feature, and
// the feature text then decides whether a password applies. The receiver's side is not run, so a
// changed byte here means a changed protocol.
class TestServerTextCommand : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes_data()
    {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("expected");
        // The usual form is a command line, an argument line and an empty line, each ended by CR
        // LF. Openfile, KEYEVENT, MIRRORTOUCHEVENT and the TVMirror pair end without the empty
        // line, so one common ending cannot serve them all.
        QTest::newRow("getServerInfo") << STC::getServerInfo() << QByteArray("getServerInfo\r\n1\r\n\r\n");
        QTest::newRow("GETPASSWORDCONFIG") << STC::getPasswordConfig() << QByteArray("GETPASSWORDCONFIG\r\nmirava\r\n\r\n");
        QTest::newRow("CHECKPASSWORD") << STC::checkPassword("AB12") << QByteArray("CHECKPASSWORD\r\nAB12\r\n\r\n");
        // The code is handled as text: as a number it would lose its leading zero.
        QTest::newRow("CHECKPASSWORD 6 digits") << STC::checkPassword("012345") << QByteArray("CHECKPASSWORD\r\n012345\r\n\r\n");
        // An empty code still makes a full request with an empty argument line, unlike the refused
        // codes below, which give no bytes at all.
        QTest::newRow("CHECKPASSWORD empty code") << STC::checkPassword("") << QByteArray("CHECKPASSWORD\r\n\r\n\r\n");
        // A line break inside the code would end the argument line early and put "sayByebye" on a
        // line of its own, so nothing is built.
        QTest::newRow("CHECKPASSWORD line break refused") << STC::checkPassword("AB\r\nsayByebye") << QByteArray();
        QTest::newRow("CHECKPASSWORD blank refused") << STC::checkPassword("AB 12") << QByteArray();
        QTest::newRow("CHECKPASSWORD non-ASCII refused") << STC::checkPassword(QString::fromUtf8("ÄB12")) << QByteArray();
        QTest::newRow("sayByebye") << STC::sayByebye() << QByteArray("sayByebye\r\n1\r\n\r\n");
        // The blank after the name belongs to the format, as it does after the type in Openfile.
        QTest::newRow("auth") << STC::auth(8989, "Mirava") << QByteArray("auth\r\ntest 8989 Mirava \r\n\r\n");
        // The whole path is percent-encoded, its slashes included, and follows one literal '/'. A
        // receiver splitting at '/' or at blanks thus sees it as a single piece.
        QTest::newRow("Openfile") << STC::openFile("/home/u/Talk.pdf", "application/pdf")
                                  << QByteArray("Openfile\r\nOpen /%2Fhome%2Fu%2FTalk.pdf application/pdf \r\n");
        // With no type the blanks on both sides of it remain, so two stand in a row.
        QTest::newRow("Openfile without extension") << STC::openFile("/home/u/noext", "")
                                                    << QByteArray("Openfile\r\nOpen /%2Fhome%2Fu%2Fnoext  \r\n");
        // Letters, digits and "-._~" stay as they are. Other characters are encoded byte by byte
        // from UTF-8, so é becomes %C3%A9, and the CR LF in the name cannot break the request
        // line.
        QTest::newRow("Openfile UTF-8 and reserved characters")
            << STC::openFile(QString::fromUtf8("/tmp/a b~c_d-e/é\r\n%.txt"), "text/plain")
            << QByteArray("Openfile\r\nOpen /%2Ftmp%2Fa%20b~c_d-e%2F%C3%A9%0D%0A%25.txt text/plain \r\n");
        QTest::newRow("KEYEVENT Return") << STC::keyEvent(66) << QByteArray("KEYEVENT\r\n66\r\n");
        QTest::newRow("KEYEVENT Backspace") << STC::keyEvent(67) << QByteArray("KEYEVENT\r\n67\r\n");
        // Press is sent as 0, release as 1 and move as 2, followed by the point in braces on its
        // own line.
        QTest::newRow("MIRRORTOUCHEVENT press") << STC::mirrorTouchEvent(STC::Press, {640, 360})
                                                << QByteArray("MIRRORTOUCHEVENT\r\n0\r\n{640,360}\r\n");
        QTest::newRow("MIRRORTOUCHEVENT release") << STC::mirrorTouchEvent(STC::Release, {1278, 0})
                                                  << QByteArray("MIRRORTOUCHEVENT\r\n1\r\n{1278,0}\r\n");
        // Points outside the 1280 x 720 area are sent unchanged, not clamped or refused.
        QTest::newRow("MIRRORTOUCHEVENT move, negative") << STC::mirrorTouchEvent(STC::Move, {-4, 721})
                                                         << QByteArray("MIRRORTOUCHEVENT\r\n2\r\n{-4,721}\r\n");
        QTest::newRow("DRAW on") << STC::draw(true) << QByteArray("DRAW\r\n1\r\n\r\n");
        QTest::newRow("DRAW off") << STC::draw(false) << QByteArray("DRAW\r\n0\r\n\r\n");
        // The colour goes out as a signed decimal number: opaque red is 0xFFFF0000, which as a
        // 32-bit int is -65536.
        QTest::newRow("PEN_STYLE opaque red") << STC::penStyle(int(QColor(Qt::red).rgba()), 3)
                                              << QByteArray("PEN_STYLE\r\n-65536\r\n3\r\n\r\n");
        QTest::newRow("CLEAR") << STC::clear() << QByteArray("CLEAR\r\ntrue\r\n\r\n");
        // The same kind numbers as for touches, but kind, x and y share one line, separated by
        // blanks.
        QTest::newRow("PAINT_MSG press") << STC::paintMsg(STC::Press, {640, 360}) << QByteArray("PAINT_MSG\r\n0 640 360\r\n\r\n");
        QTest::newRow("PAINT_MSG move") << STC::paintMsg(STC::Move, {1, 2}) << QByteArray("PAINT_MSG\r\n2 1 2\r\n\r\n");
        QTest::newRow("TVMirrorStart") << STC::tvMirrorStart() << QByteArray("TVMirrorStart\r\n0\r\n");
        QTest::newRow("TVMirrorStop") << STC::tvMirrorStop() << QByteArray("TVMirrorStop\r\n0\r\n");
        QTest::newRow("CONTENT ASCII") << STC::content("hello") << QByteArray("CONTENT\r\n1\r\n5 hello\r\n\r\n");
        // The count is in UTF-16 units, not bytes: é is 1 unit and 2 bytes, and the character in
        // the next row is 2 units and 4 bytes.
        QTest::newRow("CONTENT e acute") << STC::content(QString::fromUtf8("é")) << QByteArray("CONTENT\r\n1\r\n1 \xC3\xA9\r\n\r\n");
        QTest::newRow("CONTENT outside the BMP") << STC::content(QString::fromUtf8("\xF0\x9F\x98\x80"))
                                                 << QByteArray("CONTENT\r\n1\r\n2 \xF0\x9F\x98\x80\r\n\r\n");
        QTest::newRow("CONTENT empty") << STC::content("") << QByteArray("CONTENT\r\n1\r\n0 \r\n\r\n");
        // The count covers the whole QString, 5 units, while the bytes stop at the zero character,
        // before the closing line breaks.
        QTest::newRow("CONTENT cut at a zero") << STC::content(QString::fromLatin1("ab\0cd", 5))
                                               << QByteArray("CONTENT\r\n1\r\n5 ab");
    }

    void requestBytes()
    {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, expected);
        QCOMPARE(built, expected);
    }

    void scaling_data()
    {
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QPoint>("scaled");
        // 639 * 1280 / 640 = 1278: the last pixel of the area does not reach 1280, because the
        // division is by the size and not by size - 1.
        QTest::newRow("right edge of 640") << QPoint(639, 0) << QSize(640, 360) << QPoint(1278, 0);
        QTest::newRow("centre") << QPoint(400, 300) << QSize(800, 600) << QPoint(640, 360);
        QTest::newRow("corner equals size") << QPoint(800, 600) << QSize(800, 600) << QPoint(1280, 720);
        // A side of length zero gives 0 for its axis and avoids a division by zero; the other axis
        // is scaled as usual, 300 * 720 / 600 = 360.
        QTest::newRow("zero width") << QPoint(10, 300) << QSize(0, 600) << QPoint(0, 360);
        QTest::newRow("zero height") << QPoint(400, 10) << QSize(800, 0) << QPoint(640, 0);
        // -10 * 1280 / 800 = -16 and 1200 * 720 / 600 = 1440, so a drag that leaves the area keeps
        // its true position.
        QTest::newRow("outside, not clamped") << QPoint(-10, 1200) << QSize(800, 600) << QPoint(-16, 1440);
    }

    void scaling()
    {
        QFETCH(QPoint, position);
        QFETCH(QSize, area);
        QFETCH(QPoint, scaled);
        QCOMPARE(STC::scaleToReceiver(position, area), scaled);
    }

    void serverInfoReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("feature");
        QTest::newRow("plain") << QByteArray("{\"name\":\"Room-1\",\"feature\":\"100040\"}") << true << "Room-1" << "100040";
        // White space after the object is allowed, but other text, as in the next row, refuses the
        // whole reply.
        QTest::newRow("followed by CR LF") << QByteArray("{\"name\":\"R\",\"feature\":\"40\"}\r\n") << true << "R" << "40";
        QTest::newRow("followed by other text") << QByteArray("{\"name\":\"R\",\"feature\":\"40\"}ok") << false << "" << "";
        // The JSON string itself contains quotes here. They are removed from the value, and the
        // next row shows the same for the feature.
        QTest::newRow("name wrapped in quotes") << QByteArray("{\"name\":\"\\\"Room\\\"\",\"feature\":\"40\"}") << true << "Room" << "40";
        QTest::newRow("feature wrapped in quotes") << QByteArray("{\"name\":\"R\",\"feature\":\"\\\"100040\\\"\"}") << true << "R" << "100040";
        QTest::newRow("other keys ignored") << QByteArray("{\"x\":1,\"feature\":\"0\",\"name\":\"R\"}") << true << "R" << "0";
        QTest::newRow("UTF-8 name") << QByteArray("{\"name\":\"\xE4\xBC\x9A\xE8\xAE\xAE\",\"feature\":\"0\"}") << true
                                   << QString::fromUtf8("会议") << "0";
        // The top level must be an object; one wrapped in an array is not searched.
        QTest::newRow("array") << QByteArray("[{\"name\":\"R\",\"feature\":\"40\"}]") << false << "" << "";
        QTest::newRow("cut short") << QByteArray("{\"name\":\"R\",\"feat") << false << "" << "";
        QTest::newRow("empty") << QByteArray() << false << "" << "";
    }

    void serverInfoReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, parsed);
        QFETCH(QString, name);
        QFETCH(QString, feature);
        QString gotName, gotFeature;
        QCOMPARE(STC::parseServerInfo(reply, &gotName, &gotFeature), parsed);
        if (parsed) {
            QCOMPARE(gotName, name);
            QCOMPARE(gotFeature, feature);
        }
    }

    // Each member counts as text only when it is a JSON string: any other kind reads as the
    // empty text (so a number's digits never become feature bits), and a missing member
    // refuses the reply. The feature text is then read as hexadecimal.
    void serverInfoMemberKinds_data()
    {
        QTest::addColumn<QByteArray>("feature");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("featureText");
        QTest::addColumn<QString>("nameText");
        QTest::addColumn<bool>("passwordBit");
        // Read as hexadecimal, both 100040 and the 40 used further down have bit 0x40 set, and
        // both count as a password version.
        QTest::newRow("feature string") << QByteArray("\"100040\"") << QByteArray("\"R\"") << true << "100040" << "R" << true;
        // The digits match the row above but stand without quotes, so the feature text is empty
        // and no password bit is found.
        QTest::newRow("feature number") << QByteArray("100040") << QByteArray("\"R\"") << true << "" << "R" << false;
        QTest::newRow("feature true") << QByteArray("true") << QByteArray("\"R\"") << true << "" << "R" << false;
        QTest::newRow("feature null") << QByteArray("null") << QByteArray("\"R\"") << true << "" << "R" << false;
        QTest::newRow("feature absent") << QByteArray() << QByteArray("\"R\"") << false << "" << "" << false;
        // A name of the wrong kind only empties the name; the feature beside it is still read.
        QTest::newRow("name number") << QByteArray("\"40\"") << QByteArray("42") << true << "40" << "" << true;
        QTest::newRow("name true") << QByteArray("\"40\"") << QByteArray("true") << true << "40" << "" << true;
        QTest::newRow("name null") << QByteArray("\"40\"") << QByteArray("null") << true << "40" << "" << true;
        QTest::newRow("name absent") << QByteArray("\"40\"") << QByteArray() << false << "" << "" << false;
    }

    void serverInfoMemberKinds()
    {
        QFETCH(QByteArray, feature);
        QFETCH(QByteArray, name);
        QFETCH(bool, parsed);
        QFETCH(QString, featureText);
        QFETCH(QString, nameText);
        QFETCH(bool, passwordBit);
        QByteArrayList members;
        // An empty column leaves the member out altogether, which differs from the JSON literal
        // null: that one keeps the key and is accepted.
        if (!name.isEmpty())
            members << "\"name\":" + name;
        if (!feature.isEmpty())
            members << "\"feature\":" + feature;
        const QByteArray reply = "{" + members.join(',') + "}";
        // Both outputs start with a marker, so an expected empty text proves that the parser wrote
        // it. After a refusal their contents are not checked.
        QString gotName = QStringLiteral("untouched"), gotFeature = QStringLiteral("untouched");
        QCOMPARE(STC::parseServerInfo(reply, &gotName, &gotFeature), parsed);
        if (!parsed)
            return;
        QCOMPARE(gotFeature, featureText);
        QCOMPARE(gotName, nameText);
        QCOMPARE(isPasswordVersion(gotFeature), passwordBit);
    }

    // Reading may stop once the reply parses or can no longer parse whatever follows.
    void serverInfoCompleteness_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("complete");
        QTest::newRow("whole object") << QByteArray("{\"name\":\"R\",\"feature\":\"40\"}") << true;
        QTest::newRow("first half") << QByteArray("{\"name\":\"R\",\"fea") << false;
        // "tr" may still grow into "true", so a reader has to go on waiting.
        QTest::newRow("inside a literal") << QByteArray("{\"name\":tr") << false;
        // Complete does not mean valid: no further bytes can repair text after the closing brace,
        // so waiting longer would be useless. Whether the reply is usable is left to
        // parseServerInfo.
        QTest::newRow("junk after the object") << QByteArray("{\"name\":\"R\"} junk") << true;
        QTest::newRow("nothing yet") << QByteArray() << false;
    }

    void serverInfoCompleteness()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, complete);
        QCOMPARE(STC::isServerInfoComplete(reply), complete);
    }

    void passwordReplies()
    {
        QVERIFY(STC::isPasswordAccepted("success"));
        // The word may stand anywhere in the reply, so text before it and a line end after it do
        // not matter. Case does matter, as the next check shows.
        QVERIFY(STC::isPasswordAccepted("check success\r\n"));
        QVERIFY(!STC::isPasswordAccepted("Success"));
        QVERIFY(!STC::isPasswordAccepted("fail"));
        QVERIFY(!STC::isPasswordAccepted(""));
        // Works the same way with the lower-case word "password"; an empty reply neither asks for
        // a password nor accepts one.
        QVERIFY(STC::isPasswordRequired("need password"));
        QVERIFY(!STC::isPasswordRequired("Password"));
        QVERIFY(!STC::isPasswordRequired(""));
    }
};

// Runs without an application object, which is enough because the builders and parsers are called
// directly and no event loop is needed.
QTEST_APPLESS_MAIN(TestServerTextCommand)
#include "tst_servertextcommand.moc"
