// The bytes of the cast session: request heads exactly, the SETUP bodies as plistutil
// reads them (key order, types, values), the device information, what the settings file
// and the connection record put into them, and how the DESCRIBE and audio SETUP reply
// bodies are read, hostile ones included; the CSeq that matches a reply to its request.
#include "castsessionmessages.h"
#include "common.h"
#include "connectioninfo.h"
#include "httprequest.h"
#include "plistvariant.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace CastSessionMessages;

namespace {

// plistutil, the independent reader: binary in, XML out; the document from its root element
// on (the prolog before it is the tool's own and does not depend on the body).
QString plistutilXml(const QByteArray& binary)
{
    // The lone dashes make the tool read standard input and write standard output, so no temporary
    // file is needed. The calls block in turn: start, feed, end of input, wait, read.
    QProcess tool;
    tool.start(QStringLiteral("plistutil"), {QStringLiteral("-i"), QStringLiteral("-"), QStringLiteral("-o"), QStringLiteral("-")});
    // A tool that can't be started gives a marker text instead of an empty one, so the caller's
    // failed comparison names the cause.
    if (!tool.waitForStarted(5000))
        return QStringLiteral("<plistutil did not start>");
    tool.write(binary);
    // The tool reads its input up to the end, so the channel has to be closed after the write;
    // left open, the wait below would run to its ten seconds.
    tool.closeWriteChannel();
    tool.waitForFinished(10000);
    const QString xml = QString::fromUtf8(tool.readAllStandardOutput());
    // The blank after "plist" belongs to the search: it finds the root element with its
    // attributes. If there is none, the whole output is returned, and the failed comparison then
    // shows what the tool did say.
    const int root = xml.indexOf(QStringLiteral("<plist "));
    return root < 0 ? xml : xml.mid(root);
}

// The body goes in verbatim, so callers supply each line with its three tabs and closing newline.
// The frame is one dictionary in a "streams" array, which both the video and the audio body must
// have.
QString xmlDocument(const QString& body)
{
    return QStringLiteral("<plist version=\"1.0\">\n<dict>\n\t<key>streams</key>\n\t<array>\n\t\t<dict>\n")
        + body + QStringLiteral("\t\t</dict>\n\t</array>\n</dict>\n</plist>\n");
}

// The data value as plistutil writes it: base64, at most 52 characters a line.
QString xmlData(const QByteArray& bytes)
{
    // 52 base64 characters hold 39 bytes. The device information in buildsTheVideoStreamBody is
    // 116 bytes, hence 156 characters and exactly three full lines, with no empty fourth. Empty
    // bytes give no line at all between the tags.
    const QByteArray base64 = bytes.toBase64();
    QString out = QStringLiteral("\t\t\t<data>\n");
    for (int i = 0; i < base64.size(); i += 52)
        out += QStringLiteral("\t\t\t") + QString::fromLatin1(base64.mid(i, 52)) + QStringLiteral("\n");
    return out + QStringLiteral("\t\t\t</data>\n");
}

// Wraps one stream's values the way audioSetupReply() looks for them: a dictionary whose "streams"
// array has that stream as its first item.
QVariantMap audioReply(const QVariantMap& stream)
{
    return QVariantMap{{"streams", QVariantList{stream}}};
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data first fills the
// rows for the slot of the same name. The temporary directory is a member so that it lasts for the
// whole run and is removed with the object.
class TestCastSessionMessages : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    // Runs once before the tests; if a check in here fails, Qt Test runs none of them.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        QVERIFY(home.isValid());
        // A private settings file.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        // Later tests write to this file. The check stops the run if the path is not below the
        // temporary directory, before a user's own settings could be changed.
        QVERIFY(settingsFilePath().startsWith(home.path()));
    }

    // The heads are built while the rows are made, and the test slot only compares bytes. DESCRIBE
    // and OPTIONS take no length and state 0; SETUP and TEARDOWN state the body length passed as
    // the last argument.
    void buildsTheRequestHeads_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("DESCRIBE") << describeHead("198.18.0.2", 0, false)
                                  << QByteArray("DESCRIBE rtsp://198.18.0.2 RTSP/1.0\r\nCSeq: 0\r\nUser-Agent: Mirava (Mirava 1.0)\r\n"
                                                "Reconnect: 0\r\nContent-Length: 0\r\n\r\n");
        // The last argument changes only the Reconnect header, from 0 to 1; the header is there in
        // both cases.
        QTest::newRow("DESCRIBE of a reconnect") << describeHead("10.0.0.9", 12, true)
                                                 << QByteArray("DESCRIBE rtsp://10.0.0.9 RTSP/1.0\r\nCSeq: 12\r\nUser-Agent: Mirava (Mirava 1.0)\r\n"
                                                               "Reconnect: 1\r\nContent-Length: 0\r\n\r\n");
        QTest::newRow("SETUP") << setupHead("198.18.0.2", 1, 345)
                               << QByteArray("SETUP rtsp://198.18.0.2 RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Mirava (Mirava 1.0)\r\n"
                                             "Content-Length: 345\r\n\r\n");
        QTest::newRow("OPTIONS") << optionsHead("198.18.0.2", 1234)
                                 << QByteArray("OPTIONS rtsp://198.18.0.2 RTSP/1.0\r\nCSeq: 1234\r\nUser-Agent: Mirava (Mirava 1.0)\r\n"
                                               "Content-Length: 0\r\n\r\n");
        QTest::newRow("TEARDOWN") << teardownHead("198.18.0.2", 7, 300)
                                  << QByteArray("TEARDOWN rtsp://198.18.0.2 RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: Mirava (Mirava 1.0)\r\n"
                                                "Content-Length: 300\r\n\r\n");
    }

    void buildsTheRequestHeads()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, expected);
        QCOMPARE(head, expected);
    }

    // Read back through plistutil rather than fromBinaryPlist(), because a QVariantMap sorts its
    // keys and would hide a changed order. The XML also shows each value's type: texts travel as
    // data, the numbers as integers, windowStream as a boolean.
    void buildsTheVideoStreamBody()
    {
        VideoStreamFacts facts;
        // Characters outside ASCII pin the encoding: this name is 12 characters but 19 bytes in
        // UTF-8, and it must appear unescaped in the device information too.
        facts.displayName = QStringLiteral("Raum 3 · 会议室");
        facts.clientIp = QStringLiteral("198.18.0.1");
        facts.clientMac = QStringLiteral("0a1b2c3d4e5f");
        facts.mouseStyle = 1;
        facts.connectId = QStringLiteral("0");
        facts.accountName = QStringLiteral("anna");

        const QByteArray info = deviceInfo(facts);
        // Compared by itself first, since the expected document below reuses these bytes and so
        // could not reveal a mistake in them.
        QCOMPARE(info, QStringLiteral("{\"AccountName\":\"anna\",\"DeviceName\":\"Raum 3 · 会议室\",\"Network\":\"network\","
                                      "\"System\":\"linux\",\"Version\":\"v7.6.0312\"}").toUtf8());

        const QByteArray body = videoStreamBody(facts);
        // The signature every binary property list of version 00 begins with; an XML list would
        // fail here.
        QVERIFY(body.startsWith("bplist00"));
        const QString expected = xmlDocument(
            QStringLiteral("\t\t\t<key>type</key>\n\t\t\t<integer>110</integer>\n"
                           "\t\t\t<key>windowStream</key>\n\t\t\t<true/>\n"
                           "\t\t\t<key>UbuntuStream</key>\n\t\t\t<integer>1</integer>\n"
                           "\t\t\t<key>machine_name</key>\n")
            + xmlData(facts.displayName.toUtf8())
            + QStringLiteral("\t\t\t<key>machine_ip</key>\n") + xmlData("198.18.0.1")
            + QStringLiteral("\t\t\t<key>machine_mac_address</key>\n") + xmlData("0a1b2c3d4e5f")
            + QStringLiteral("\t\t\t<key>mouse_style</key>\n\t\t\t<integer>1</integer>\n"
                             "\t\t\t<key>log_connectId</key>\n")
            + xmlData("0") + QStringLiteral("\t\t\t<key>device_info</key>\n") + xmlData(info));
        QCOMPARE(plistutilXml(body), expected);
    }

    void buildsTheAudioStreamBody()
    {
        // The audio body takes no facts, so its whole content is fixed: two integers, in this
        // order.
        QCOMPARE(plistutilXml(audioStreamBody()),
                 xmlDocument(QStringLiteral("\t\t\t<key>type</key>\n\t\t\t<integer>96</integer>\n"
                                            "\t\t\t<key>audioFormat</key>\n\t\t\t<integer>16777216</integer>\n")));
    }

    // A data value holds a text's bytes up to its first zero byte.
    void cutsDataTextsAtAZeroByte()
    {
        VideoStreamFacts facts;
        // The explicit length of 12 (seven characters, the zero, four more) carries the zero byte
        // into the string. Without it fromLatin1() would itself stop at the zero, and the cut
        // under test would never be reached.
        facts.clientIp = QString::fromLatin1("1.2.3.4\0junk", 12);
        // value(0) gives an invalid variant for an empty list, so a body of the wrong shape fails
        // in the comparisons instead of reading out of bounds.
        const QVariantMap stream = fromBinaryPlist(videoStreamBody(facts)).toMap()["streams"].toList().value(0).toMap();
        QCOMPARE(stream["machine_ip"].toByteArray(), QByteArray("1.2.3.4"));
        // The name was never set: an empty text gives empty bytes.
        QCOMPARE(stream["machine_name"].toByteArray(), QByteArray());
    }

    void readsTheMouseStyleSetting_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("style");

        QTest::newRow("default") << "1" << 1;
        QTest::newRow("two") << "2" << 2;
        QTest::newRow("not a number") << "abc" << 0;
        // A null string stands for "no such key"; the test tells it from a stored text with
        // isNull().
        QTest::newRow("absent") << QString() << 0;
    }

    void readsTheMouseStyleSetting()
    {
        QFETCH(QString, stored);
        QFETCH(int, style);

        {
            // The block ends the QSettings object, which writes its changes to the file before
            // mouseStyle() reads the setting.
            QSettings settings(settingsFilePath(), QSettings::IniFormat);
            // The rows share one settings file, so the value left by the row before has to be
            // removed explicitly.
            if (stored.isNull())
                settings.remove(QStringLiteral("/other/room_screen_mouse_style"));
            else
                settings.setValue(QStringLiteral("/other/room_screen_mouse_style"), stored);
        }
        QCOMPARE(mouseStyle(), style);
        // The same setting is followed a second time on its full way: through
        // currentVideoStreamFacts() into the body and back out of it.
        const QVariantMap stream = fromBinaryPlist(videoStreamBody(currentVideoStreamFacts())).toMap()["streams"].toList().value(0).toMap();
        QCOMPARE(stream["mouse_style"].toInt(), style);
    }

    // The facts are read anew for each body, so a TEARDOWN body tells what holds then.
    void takesTheFactsFromSettingsAndConnectionRecord()
    {
        // The name, the connection record and the mouse style are shared by the whole program and
        // stay set after this test; a test added below that needs other values must set them
        // itself.
        setIniClientName(QStringLiteral("Laptop"));
        connectionInfo->setClientIPAddress(QStringLiteral("198.18.0.1"));
        connectionInfo->setClientMac(QStringLiteral("a0b1c2d3e4f5"));
        connectionInfo->setClientAccount(QStringLiteral("erik"));
        // The temporary object is destroyed at the end of the statement, which writes the value
        // out before the facts are read.
        QSettings(settingsFilePath(), QSettings::IniFormat).setValue(QStringLiteral("/other/room_screen_mouse_style"), "3");

        VideoStreamFacts facts = currentVideoStreamFacts();
        QCOMPARE(facts.displayName, QStringLiteral("Laptop"));
        QCOMPARE(facts.clientIp, QStringLiteral("198.18.0.1"));
        QCOMPARE(facts.clientMac, QStringLiteral("a0b1c2d3e4f5"));
        QCOMPARE(facts.mouseStyle, 3);
        // Nothing above sets this one; it is expected to be "0" whatever the settings and the
        // record hold.
        QCOMPARE(facts.connectId, QStringLiteral("0"));
        QCOMPARE(facts.accountName, QStringLiteral("erik"));

        // Only the name changes between the two reads, so a copy kept from the first read would
        // show here as "Laptop".
        setIniClientName(QStringLiteral("Desk"));
        facts = currentVideoStreamFacts();
        QCOMPARE(facts.displayName, QStringLiteral("Desk"));
    }

    // Three results: 0 for "allow", 209 for exactly "deny", 305 for another text, the empty one
    // included. Where no text can be read under the key, because the key is absent, the value has
    // another type or the body is unreadable, the result is 0 as for "allow".
    void readsTheDescribeAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("result");

        QTest::newRow("allow") << toBinaryPlist(QVariantMap{{"allow_deny_key", "allow"}}) << 0;
        QTest::newRow("deny") << toBinaryPlist(QVariantMap{{"allow_deny_key", "deny"}}) << 209;
        QTest::newRow("another text") << toBinaryPlist(QVariantMap{{"allow_deny_key", "busy"}}) << 305;
        QTest::newRow("case matters") << toBinaryPlist(QVariantMap{{"allow_deny_key", "Deny"}}) << 305;
        QTest::newRow("empty text") << toBinaryPlist(QVariantMap{{"allow_deny_key", ""}}) << 305;
        QTest::newRow("key absent") << toBinaryPlist(QVariantMap{{"other", "deny"}}) << 0;
        QTest::newRow("not a text") << toBinaryPlist(QVariantMap{{"allow_deny_key", 1}}) << 0;
        // A QByteArray is written as a data value, so the bytes spell "deny" but the type is not
        // text, and the type decides.
        QTest::newRow("data, not a text") << toBinaryPlist(QVariantMap{{"allow_deny_key", QByteArray("deny")}}) << 0;
        QTest::newRow("root is an array") << toBinaryPlist(QVariantList{"deny"}) << 0;
        QTest::newRow("empty body") << QByteArray() << 0;
        QTest::newRow("not a property list") << QByteArray("deny") << 0;
        // A binary list ends in a 32-byte trailer that locates its objects; the first 20 bytes
        // keep the signature but lose that trailer.
        QTest::newRow("truncated property list") << toBinaryPlist(QVariantMap{{"allow_deny_key", "deny"}}).left(20) << 0;
        // A binary list's UTF-16 text holding U+0000: libplist's copying getter aborts on it.
        QTest::newRow("UTF-16 text with a zero character")
            << QByteArray::fromBase64("YnBsaXN0MDDRAQJeYWxsb3dfZGVueV9rZXljAOkAAAB4CAsaAAAAAAAAAQEAAAAAAAAAAwAAAAAAAAAAAAAAAAAAACE=")
            << 305;
    }

    void readsTheDescribeAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, result);
        QCOMPARE(describeAnswer(body), result);
    }

    // The number a reply echoes, read from its head as the session's reply parser gives it: a
    // decimal number in int's range, the header's name in any case; anything else, and
    // headers that disagree, match no request.
    void readsTheSequenceOfAReply_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("sequence");

        QTest::newRow("CSeq") << QByteArray("CSeq: 7\r\n") << 7;
        QTest::newRow("zero") << QByteArray("CSeq: 0\r\n") << 0;
        QTest::newRow("name in lower case") << QByteArray("cseq: 7\r\n") << 7;
        QTest::newRow("blanks around the number") << QByteArray("CSeq:   12 \r\n") << 12;
        QTest::newRow("the largest") << QByteArray("CSeq: 2147483647\r\n") << 2147483647;
        // A missing header and an unusable one are told apart: noSequence here, unreadableSequence
        // in the rows where a CSeq is present but can't be used.
        QTest::newRow("none") << QByteArray("Server: X\r\n") << noSequence;
        // Both spellings count as the same header, so its two values are compared: equal ones are
        // accepted, while 3 and 4 in the next row are not.
        QTest::newRow("twice the same") << QByteArray("CSeq: 3\r\nCSEQ: 3\r\n") << 3;
        QTest::newRow("two that differ") << QByteArray("CSeq: 3\r\ncseq: 4\r\n") << unreadableSequence;
        QTest::newRow("empty") << QByteArray("CSeq:\r\n") << unreadableSequence;
        QTest::newRow("a word") << QByteArray("CSeq: two\r\n") << unreadableSequence;
        QTest::newRow("signed") << QByteArray("CSeq: +3\r\n") << unreadableSequence;
        QTest::newRow("negative") << QByteArray("CSeq: -1\r\n") << unreadableSequence;
        QTest::newRow("beyond int") << QByteArray("CSeq: 2147483648\r\n") << unreadableSequence;
        // This is 2 to the power of 32, plus 3: cut down to 32 bits it would become 3 and match
        // the wrong request.
        QTest::newRow("beyond 32 bits") << QByteArray("CSeq: 4294967299\r\n") << unreadableSequence;
        // Twelve digits, more than the largest int has, yet the value is 7: the limit applies to
        // the value, not to the number of digits.
        QTest::newRow("leading zeros") << QByteArray("CSeq: 000000000007\r\n") << 7;
        // Too large even for 64 bits, so the conversion itself has to report the overflow.
        QTest::newRow("many digits") << QByteArray("CSeq: 99999999999999999999999\r\n") << unreadableSequence;
        QTest::newRow("number and more") << QByteArray("CSeq: 7 8\r\n") << unreadableSequence;
    }

    void readsTheSequenceOfAReply()
    {
        QFETCH(QByteArray, headers);
        QFETCH(int, sequence);
        QBuffer device;
        // The row's headers sit between a status line and a closing blank line, so that the parser
        // sees a whole reply without a body.
        device.setData("RTSP/1.0 200 OK\r\n" + headers + "Content-Length: 0\r\n\r\n");
        device.open(QIODevice::ReadOnly);
        HttpRequest reply;
        // The parser may need several calls for one head. The loop also ends when the data runs
        // out, so a head it can't complete fails at the status check below.
        while (device.bytesAvailable() > 0 && reply.getStatus() != HttpRequest::complete)
            reply.readFromSocket(&device);
        QCOMPARE(reply.getStatus(), HttpRequest::complete);
        QCOMPARE(replySequence(reply.getHeaderMap()), sequence);
    }

    void readsTheAudioSetupReply_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The order is that of the comparison in the test, not of the dictionaries in the rows:
        // pcmPort comes before controlPort, so the first row expects 6002 ahead of 6001.
        QTest::addColumn<QList<int>>("values"); // type, dataPort, pcmPort, controlPort

        QTest::newRow("all ports") << toBinaryPlist(audioReply({{"type", 96}, {"dataPort", 6000}, {"controlPort", 6001}, {"pcmPort", 6002}}))
                                   << QList<int>{96, 6000, 6002, 6001};
        QTest::newRow("no pcmPort") << toBinaryPlist(audioReply({{"type", 96}, {"dataPort", 6000}, {"controlPort", 6001}}))
                                    << QList<int>{96, 6000, 0, 6001};
        // Each value is read independently: a missing one becomes 0 and leaves the others as they
        // are.
        QTest::newRow("no dataPort") << toBinaryPlist(audioReply({{"type", 96}, {"controlPort", 6001}}))
                                     << QList<int>{96, 0, 0, 6001};
        QTest::newRow("port as text") << toBinaryPlist(audioReply({{"dataPort", "6000"}})) << QList<int>{0, 0, 0, 0};
        // Out of range means 0, never a wrapped number: cut to 16 bits, 70000 would become port
        // 4464, and the -5 of the next row 65531.
        QTest::newRow("port beyond 65535") << toBinaryPlist(audioReply({{"dataPort", 70000}})) << QList<int>{0, 0, 0, 0};
        QTest::newRow("negative port") << toBinaryPlist(audioReply({{"dataPort", -5}})) << QList<int>{0, 0, 0, 0};
        // The dataPort stands in the second item and must not be merged into the first, which has
        // only a type.
        QTest::newRow("second stream not read")
            << toBinaryPlist(QVariantMap{{"streams", QVariantList{QVariantMap{{"type", 96}}, QVariantMap{{"dataPort", 6000}}}}})
            << QList<int>{96, 0, 0, 0};
        QTest::newRow("streams empty") << toBinaryPlist(QVariantMap{{"streams", QVariantList{}}}) << QList<int>{0, 0, 0, 0};
        QTest::newRow("streams not an array") << toBinaryPlist(QVariantMap{{"streams", QVariantMap{{"dataPort", 6000}}}})
                                              << QList<int>{0, 0, 0, 0};
        QTest::newRow("item not a dictionary") << toBinaryPlist(QVariantMap{{"streams", QVariantList{6000}}}) << QList<int>{0, 0, 0, 0};
        QTest::newRow("empty body") << QByteArray() << QList<int>{0, 0, 0, 0};
        // Long enough for a signature and a trailer, so its length alone does not give it away as
        // no property list.
        QTest::newRow("not a property list") << QByteArray(300, 'x') << QList<int>{0, 0, 0, 0};
    }

    void readsTheAudioSetupReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<int>, values);
        const AudioSetupReply reply = audioSetupReply(body);
        // The outer parentheses are needed: the preprocessor does not treat braces as grouping and
        // would split the list at its commas into further macro arguments.
        QCOMPARE((QList<int>{reply.type, reply.dataPort, reply.pcmPort, reply.controlPort}), values);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestCastSessionMessages)
#include "tst_castsessionmessages.moc"
