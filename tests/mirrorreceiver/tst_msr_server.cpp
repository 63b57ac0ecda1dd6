// The RTSP server of the mirror receiver over real loopback sockets: the exact reply of
// every method, the callbacks each one makes, audio sessions per connection, and what
// happens to requests without CSeq, malformed requests, refused peers, silent peers and
// a 49th connection.
#include "digest.h"
#include "msrtestserver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <plist/plist.h>

#include <memory>

namespace {

const QByteArray kJack = "Apple-Jack-Status: connected; type=analog\r\n";
const QByteArray kPublic =
    "Public: ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n";

// A binary property list {"streams": [{"type": type, ...extra}], ...top}.
QByteArray setupBody(uint64_t type, uint64_t et = 0, uint64_t timingPort = 0, bool withTiming = false,
                     const QByteArray& machineName = QByteArray())
{
    plist_t root = plist_new_dict();
    plist_t streams = plist_new_array();
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(type));
    if (!machineName.isEmpty()) {
        plist_dict_set_item(stream, "machine_name", plist_new_data(machineName.constData(), uint64_t(machineName.size())));
        plist_dict_set_item(stream, "machine_mac_address", plist_new_data("AA:BB", 5));
        plist_dict_set_item(stream, "machine_ip", plist_new_data("10.1.2.3", 8));
        plist_dict_set_item(stream, "windowStream", plist_new_bool(1));
        plist_dict_set_item(stream, "androidVersion", plist_new_uint(11));
    }
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root, "streams", streams);
    plist_dict_set_item(root, "name", plist_new_string("Room 4"));
    plist_dict_set_item(root, "et", plist_new_uint(et));
    if (withTiming)
        plist_dict_set_item(root, "timingPort", plist_new_uint(timingPort));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    QByteArray out(bin, int(length));
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

QByteArray request(const QByteArray& line, const QByteArray& headers, const QByteArray& body = QByteArray())
{
    QByteArray out = line + "\r\n" + headers;
    if (!body.isEmpty())
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// The reply body as XML text, converted by plistutil (an independent reader).
QString bodyAsXml(const QByteArray& reply)
{
    const QByteArray body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    QTemporaryDir dir;
    QFile file(dir.filePath("body.bin"));
    file.open(QIODevice::WriteOnly);
    file.write(body);
    file.close();
    QProcess tool;
    tool.start("plistutil", {"-i", file.fileName(), "-f", "xml"});
    tool.waitForFinished(10000);
    QString xml = QString::fromUtf8(tool.readAllStandardOutput());
    // Only the dictionary itself matters here.
    xml.remove(QRegularExpression("^.*<plist version=\"1.0\">\\s*", QRegularExpression::DotMatchesEverythingOption));
    xml.remove(QRegularExpression("\\s*</plist>\\s*$"));
    xml.remove(QRegularExpression("\\s+"));
    return xml;
}

} // namespace

class TestMsrServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> server;

private slots:
    void init()
    {
        server.reset(new TestServer());
        QVERIFY(server->msr);
        QVERIFY(server->port != 0);
    }
    void cleanup() { server.reset(); }

    // Replies that carry no body: the exact bytes and the callbacks made.
    void exactReplies_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("OPTIONS") << request("OPTIONS * RTSP/1.0", "CSeq: 3\r\n")
                                 << "RTSP/1.0 200 OK\r\nCSeq: 3\r\n" + kJack + kPublic + "\r\n"
                                 << QStringList{"heart(127.0.0.1)"};
        QTest::newRow("CSeq 0") << request("OPTIONS * RTSP/1.0", "CSeq: 0\r\n")
                                << "RTSP/1.0 200 OK\r\nCSeq: 0\r\n" + kJack + kPublic + "\r\n"
                                << QStringList{"heart(127.0.0.1)"};
        QTest::newRow("feedback") << request("POST /feedback RTSP/1.0", "CSeq: 5\r\n")
                                  << "RTSP/1.0 200 OK\r\nCSeq: 5\r\n" + kJack + "\r\n"
                                  << QStringList{"heart(127.0.0.1)"};
        QTest::newRow("GET_PARAMETER")
            << request("GET_PARAMETER rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 6\r\n", "volume\r\n")
            << "RTSP/1.0 200 OK\r\nCSeq: 6\r\n" + kJack +
                   "Content-Type: text/parameters\r\nContent-Length: 19\r\n\r\nvolume: -2.010000\r\n"
            << QStringList{};
        QTest::newRow("SET_PARAMETER")
            << request("SET_PARAMETER rtsp://127.0.0.1/1 RTSP/1.0",
                       "CSeq: 7\r\nContent-Type: text/parameters\r\n", "volume: -11.5\r\n")
            << "RTSP/1.0 200 OK\r\nCSeq: 7\r\n" + kJack + "\r\n" << QStringList{};
        QTest::newRow("RECORD") << request("RECORD rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 8\r\nRange: npt=0-\r\n")
                                << "RTSP/1.0 200 OK\r\nCSeq: 8\r\n" + kJack + "Audio-Latency: 3750\r\n\r\n"
                                << QStringList{};
        QTest::newRow("FLUSH") << request("FLUSH rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 9\r\nRTP-Info: seq=77;rtptime=1\r\n")
                               << "RTSP/1.0 200 OK\r\nCSeq: 9\r\n" + kJack + "\r\n" << QStringList{};
        QTest::newRow("GET /info") << request("GET /info RTSP/1.0", "CSeq: 10\r\n")
                                   << "RTSP/1.0 200 OK\r\nCSeq: 10\r\n" + kJack + "\r\n" << QStringList{};
        QTest::newRow("TEARDOWN without body") << request("TEARDOWN rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 11\r\n")
                                               << "RTSP/1.0 200 OK\r\nCSeq: 11\r\n" + kJack + "\r\n"
                                               << QStringList{"close(127.0.0.1)"};
        QTest::newRow("TEARDOWN audio") << request("TEARDOWN rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 12\r\n", setupBody(96))
                                        << "RTSP/1.0 200 OK\r\nCSeq: 12\r\n" + kJack + "\r\n" << QStringList{};
        QTest::newRow("SETUP without body") << request("SETUP rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 13\r\n")
                                            << "RTSP/1.0 200 OK\r\nCSeq: 13\r\n" + kJack + "\r\n" << QStringList{};
        QTest::newRow("SETUP not a plist") << request("SETUP rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 14\r\n", "junk")
                                           << "RTSP/1.0 200 OK\r\nCSeq: 14\r\n" + kJack + "Session: ECCFFBAC\r\n\r\n"
                                           << QStringList{};
        QTest::newRow("unknown method") << request("PLAY rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 15\r\n")
                                        << "RTSP/1.0 200 OK\r\nCSeq: 15\r\n" + kJack + "\r\n" << QStringList{};
    }
    void exactReplies()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, calls);
        RtspClient client(server->port);
        client.send(bytes);
        QCOMPARE(client.reply(), reply);
        QCOMPARE(CallRecord::instance().take(), calls);
        // The connection stays open for the next request.
        client.send(request("OPTIONS * RTSP/1.0", "CSeq: 99\r\n"));
        QVERIFY(client.reply().startsWith("RTSP/1.0 200 OK\r\nCSeq: 99\r\n"));
    }

    void setupMirror_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("xml");
        QTest::newRow("et 0") << setupBody(110)
                              << "<dict><key>streams</key><array><dict><key>type</key><integer>110</integer>"
                                 "<key>dataPort</key><integer>51030</integer></dict></array></dict>";
        QTest::newRow("et 1") << setupBody(110, 1, 7010, true)
                              << "<dict><key>streams</key><array><dict><key>type</key><integer>110</integer>"
                                 "<key>dataPort</key><integer>51030</integer></dict></array>"
                                 "<key>timingPort</key><integer>7010</integer>"
                                 "<key>eventPort</key><integer>51020</integer></dict>";
    }
    void setupMirror()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, xml);
        RtspClient client(server->port);
        client.send(request("SETUP rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 20\r\n", body));
        const QByteArray reply = client.reply();
        const int length = reply.size() - reply.indexOf("\r\n\r\n") - 4;
        QCOMPARE(reply.left(reply.indexOf("\r\n\r\n") + 4),
                 "RTSP/1.0 200 OK\r\nCSeq: 20\r\n" + kJack + "Session: ECCFFBAC\r\nContent-Length: " +
                     QByteArray::number(length) + "\r\n\r\n");
        QCOMPARE(bodyAsXml(reply), xml);
        QCOMPARE(CallRecord::instance().take(),
                 (QStringList{"setStreamType(127.0.0.1,Room 4,0,0,0,0)", "setup(127.0.0.1)"}));
    }

    // Texts of a binary property list are UTF-16 when they hold anything beyond ASCII, and
    // may hold U+0000: libplist's copying getter asserts on those, the server must not.
    void setupTextsHoldingAZeroCharacterAreAnswered()
    {
        RtspClient client(server->port);
        // {"name": "\0\u00e9x", "streams": [{"type": 110, "machine_name": "\0\u00e9y"}]}
        const QByteArray body = QByteArray::fromBase64(
            "YnBsaXN0MDDSAQIDBFRuYW1lV3N0cmVhbXNjAAAA6QB4oQXSBgcICVxtYWNoaW5lX25hbWVUdHlwZWMAAADpAHkQbggNEhohIyg1"
            "OkEAAAAAAAABAQAAAAAAAAAKAAAAAAAAAAAAAAAAAAAAQw==");
        client.send(request("SETUP rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 22\r\n", body));
        QVERIFY(client.reply().startsWith("RTSP/1.0 200 OK\r\nCSeq: 22\r\n"));
        QVERIFY(CallRecord::instance().take().contains("setup(127.0.0.1)"));
    }

    void setupMirrorMachineNameIsCut()
    {
        RtspClient client(server->port);
        client.send(request("SETUP rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 21\r\n",
                            setupBody(110, 0, 0, false, QByteArray(5000, 'n'))));
        QVERIFY(!client.reply().isEmpty());
        QCOMPARE(CallRecord::instance().take(),
                 (QStringList{"setStreamType(127.0.0.1,Room 4,1,0,11,0)",
                              "setConnectionInfo(2047,AA:BB,127.0.0.1,1,0,11,0)", "setup(127.0.0.1)"}));
    }

    void setupAudioStartsAndReplacesSession()
    {
        RtspClient client(server->port);
        int previousDataPort = -1;
        for (int round = 0; round < 2; round++) {
            client.send(request("SETUP rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 30\r\n", setupBody(96)));
            const QByteArray reply = client.reply();
            QVERIFY(reply.startsWith("RTSP/1.0 200 OK\r\nCSeq: 30\r\n" + kJack + "Session: ECCFFBAC\r\nContent-Length: "));
            const QString xml = bodyAsXml(reply);
            const QRegularExpressionMatch m = QRegularExpression(
                "^<dict><key>streams</key><array><dict><key>type</key><integer>96</integer>"
                "<key>dataPort</key><integer>(\\d+)</integer><key>controlPort</key><integer>(\\d+)</integer>"
                "</dict></array></dict>$").match(xml);
            QVERIFY2(m.hasMatch(), qPrintable(xml));
            const int dataPort = m.captured(1).toInt();
            QVERIFY(dataPort > 0 && m.captured(2).toInt() > 0);
            QVERIFY(dataPort != previousDataPort);
            previousDataPort = dataPort;
        }
        // The second session goes with the connection.
        client.send(request("TEARDOWN rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 31\r\n", setupBody(110)));
        const QByteArray reply = client.reply();
        QCOMPARE(reply, "RTSP/1.0 200 OK\r\nCSeq: 31\r\n" + kJack + "Connection: close\r\n\r\n");
        QVERIFY(client.closedByServer());
    }

    void teardownMirrorClosesConnection()
    {
        RtspClient client(server->port);
        // Bytes behind the TEARDOWN in the same read are dropped with the connection.
        client.send(request("TEARDOWN rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 40\r\n", setupBody(110)) +
                    request("OPTIONS * RTSP/1.0", "CSeq: 41\r\n"));
        QCOMPARE(client.reply(), "RTSP/1.0 200 OK\r\nCSeq: 40\r\n" + kJack + "Connection: close\r\n\r\n");
        QVERIFY(client.closedByServer());
        QCOMPARE(CallRecord::instance().take(), QStringList{"close(127.0.0.1)"});
    }

    void requestWithoutCSeqIsNotAnswered()
    {
        RtspClient client(server->port);
        client.send(request("OPTIONS * RTSP/1.0", "X: 1\r\n") + request("OPTIONS * RTSP/1.0", "CSeq: 2\r\n"));
        // The only reply is the second request's.
        QVERIFY(client.reply().startsWith("RTSP/1.0 200 OK\r\nCSeq: 2\r\n"));
        QVERIFY(client.reply(300).isEmpty());
    }

    void pipelinedAndSplitRequests()
    {
        RtspClient client(server->port);
        const QByteArray both = request("OPTIONS * RTSP/1.0", "CSeq: 1\r\n") +
                                request("GET_PARAMETER rtsp://x/1 RTSP/1.0", "CSeq: 2\r\n", "volume\r\n");
        client.send(both);
        QVERIFY(client.reply().contains("CSeq: 1\r\n"));
        QVERIFY(client.reply().contains("CSeq: 2\r\n"));
        for (char c : both) {
            client.send(QByteArray(1, c));
        }
        QVERIFY(client.reply().contains("CSeq: 1\r\n"));
        QVERIFY(client.reply().endsWith("volume: -2.010000\r\n"));
    }

    void pptSlideShowOnlyOnChange()
    {
        RtspClient client(server->port);
        for (const char* value : {"0", "1", "1", "0"}) {
            client.send(request("OPTIONS * RTSP/1.0", QByteArray("CSeq: 1\r\nPPTSlideShow: ") + value +
                                                          "\r\nhdmi_statue: 1\r\nSwitchFullscreen: 1\r\n"));
            QVERIFY(!client.reply().isEmpty());
        }
        QCOMPARE(CallRecord::instance().take(),
                 (QStringList{"heart(127.0.0.1)", "heart(127.0.0.1)", "ppt(127.0.0.1,1)", "heart(127.0.0.1)",
                              "heart(127.0.0.1)", "ppt(127.0.0.1,0)"}));
    }

    void malformedRequestClosesConnection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("bad method") << QByteArray("HELLO * RTSP/1.0\r\n\r\n");
        QTest::newRow("bad version") << QByteArray("OPTIONS * FTP/1.0\r\nCSeq: 1\r\n\r\n");
        QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00", 5);
        QTest::newRow("huge body") << QByteArray("SETUP * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 209715200\r\n\r\n");
    }
    void malformedRequestClosesConnection()
    {
        QFETCH(QByteArray, bytes);
        RtspClient client(server->port);
        client.send(bytes);
        QVERIFY(client.closedByServer());
        // The server goes on serving others.
        RtspClient other(server->port);
        other.send(request("OPTIONS * RTSP/1.0", "CSeq: 1\r\n"));
        QVERIFY(!other.reply().isEmpty());
    }

    void refusedPeerGetsNothing()
    {
        msr_peer_set_filter(allowNobody);
        RtspClient client(server->port);
        client.send(request("OPTIONS * RTSP/1.0", "CSeq: 1\r\n"));
        QVERIFY(client.closedByServer());
        QCOMPARE(CallRecord::instance().take(), QStringList{});
        msr_peer_set_filter(allowLoopback);
    }

    void idleConnectionTimesOut()
    {
        msr_set_idle_timeout(server->msr, 300);
        RtspClient silent(server->port);
        RtspClient talking(server->port);
        QElapsedTimer timer;
        timer.start();
        talking.send(request("OPTIONS * RTSP/1.0", "CSeq: 1\r\n"));
        QVERIFY(!talking.reply().isEmpty());
        QVERIFY(silent.closedByServer(5000));
        QVERIFY(timer.elapsed() >= 250);
    }

    // A sender that set something up may stay silent on RTSP while its stream or sound
    // plays; only a connection that carries nothing is closed for its silence.
    void idleTimeoutSparesWhatWasSetUp_data()
    {
        QTest::addColumn<QList<QByteArray>>("requests");
        QTest::addColumn<bool>("closed");
        const QByteArray url = "rtsp://127.0.0.1/1 RTSP/1.0";
        QTest::newRow("nothing set up") << QList<QByteArray>{request("OPTIONS * RTSP/1.0", "CSeq: 1\r\n")} << true;
        QTest::newRow("sound session") << QList<QByteArray>{request("SETUP " + url, "CSeq: 1\r\n", setupBody(96))}
                                       << false;
        QTest::newRow("sound session, its TEARDOWN")
            << QList<QByteArray>{request("SETUP " + url, "CSeq: 1\r\n", setupBody(96)),
                                 request("TEARDOWN " + url, "CSeq: 2\r\n", setupBody(96))}
            << false;
        QTest::newRow("mirrored screen") << QList<QByteArray>{request("SETUP " + url, "CSeq: 1\r\n", setupBody(110))}
                                         << false;
        QTest::newRow("mirrored screen torn down")
            << QList<QByteArray>{request("SETUP " + url, "CSeq: 1\r\n", setupBody(110)),
                                 request("TEARDOWN " + url, "CSeq: 2\r\n")}
            << true;
    }
    void idleTimeoutSparesWhatWasSetUp()
    {
        QFETCH(QList<QByteArray>, requests);
        QFETCH(bool, closed);
        msr_set_idle_timeout(server->msr, 300);
        RtspClient client(server->port);
        for (const QByteArray& bytes : requests) {
            client.send(bytes);
            QVERIFY(client.reply().startsWith("RTSP/1.0 200 OK\r\n"));
        }
        // The server looks at idle connections about once a second.
        QCOMPARE(client.closedByServer(closed ? 5000 : 2500), closed);
        if (!closed) {
            client.send(request("OPTIONS * RTSP/1.0", "CSeq: 9\r\n"));
            QVERIFY(client.reply().startsWith("RTSP/1.0 200 OK\r\nCSeq: 9\r\n"));
        }
    }

    void fortyNinthConnectionWaitsForAFreeEntry()
    {
        std::vector<std::unique_ptr<RtspClient>> clients;
        for (int i = 0; i < 48; i++) {
            clients.emplace_back(new RtspClient(server->port));
            clients.back()->send(request("OPTIONS * RTSP/1.0", "CSeq: 1\r\n"));
            QVERIFY(!clients.back()->reply().isEmpty());
        }
        RtspClient extra(server->port);
        QVERIFY(extra.connected());
        extra.send(request("OPTIONS * RTSP/1.0", "CSeq: 49\r\n"));
        QVERIFY(extra.reply(1500).isEmpty());
        clients.front().reset();
        QVERIFY(extra.reply(5000).contains("CSeq: 49\r\n"));
    }

    // Only with a stored password and after /fp-setup: SETUP needs a Digest answer.
    void digestGuardsSetupAfterFpSetup()
    {
        QCOMPARE(msr_set_password(server->msr, "1234567"), -1);
        QCOMPARE(msr_set_password(server->msr, "4711"), 0);
        RtspClient client(server->port);
        const QByteArray setup = request("SETUP rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 2\r\n", setupBody(110));
        // Before /fp-setup no check is made.
        client.send(setup);
        QVERIFY(client.reply().contains("Session: ECCFFBAC\r\n"));
        CallRecord::instance().take();

        client.send(request("POST /fp-setup RTSP/1.0", "CSeq: 1\r\n", QByteArray(16, '\x02')));
        QCOMPARE(client.reply(), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n" + kJack + "\r\n");
        client.send(setup);
        const QByteArray refused = client.reply();
        const QRegularExpressionMatch m =
            QRegularExpression("^RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"mirror\", "
                               "nonce=\"([0-9a-f]{32})\"\r\nCSeq: 2\r\nApple-Jack-Status: connected; "
                               "type=analog\r\n\r\n$")
                .match(QString::fromLatin1(refused));
        QVERIFY2(m.hasMatch(), refused.constData());
        QCOMPARE(CallRecord::instance().take(), QStringList{});

        char response[33];
        const QByteArray nonce = m.captured(1).toLatin1();
        digest_get_response("user", "mirror", "4711", nonce.constData(), "SETUP", "rtsp://127.0.0.1/1", response);
        client.send(request("SETUP rtsp://127.0.0.1/1 RTSP/1.0",
                            "CSeq: 3\r\nAuthorization: Digest username=\"user\", realm=\"mirror\", nonce=\"" +
                                nonce + "\", uri=\"rtsp://127.0.0.1/1\", response=\"" + QByteArray(response) + "\"\r\n",
                            setupBody(110)));
        QVERIFY(client.reply().startsWith("RTSP/1.0 200 OK\r\nCSeq: 3\r\n" + kJack + "Session: ECCFFBAC\r\n"));
        QVERIFY(CallRecord::instance().take().contains("setup(127.0.0.1)"));
    }

    // ANNOUNCE makes the connection's audio session; the session requests then reach it.
    void announceThenSessionRequests()
    {
        RtspClient client(server->port);
        const QByteArray sdp = "v=0\r\no=x 1 0 IN IP4 127.0.0.1\r\ns=s\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 mpeg4-generic/44100/2\r\n"
                               "a=fmtp:96 mode=AAC-eld\r\na=rsaaeskey:AAAA\r\na=aesiv:AAECAwQFBgcICQoLDA0ODw\r\n";
        const QByteArray plain = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n" + kJack + "\r\n";
        for (const QByteArray& bytes :
             {request("ANNOUNCE rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 1\r\nContent-Type: application/sdp\r\n", sdp),
              request("SET_PARAMETER rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 1\r\nContent-Type: text/parameters\r\n",
                      "volume: -30.000000\r\n"),
              request("SET_PARAMETER rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 1\r\nContent-Type: text/parameters\r\n",
                      "progress: 1/2/3\r\n"),
              request("SET_PARAMETER rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 1\r\nContent-Type: image/jpeg\r\n",
                      QByteArray(5000, '\xff')),
              request("SET_PARAMETER rtsp://127.0.0.1/1 RTSP/1.0",
                      "CSeq: 1\r\nContent-Type: application/x-dmap-tagged\r\n", QByteArray(64, 'm')),
              request("FLUSH rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 1\r\nRTP-Info: seq=99999999999\r\n"),
              request("FLUSH rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 1\r\nRTP-Info: seq=12\r\n")}) {
            client.send(bytes);
            QCOMPARE(client.reply(), plain);
        }
    }

    void resetClosesThatPeersConnection()
    {
        RtspClient client(server->port);
        client.send(request("OPTIONS * RTSP/1.0", "CSeq: 1\r\n"));
        QVERIFY(!client.reply().isEmpty());
        msr_reset(server->msr, "10.9.9.9");
        QVERIFY(!client.closedByServer(1500));
        msr_reset(server->msr, "127.0.0.1");
        QVERIFY(client.closedByServer(3000));
    }

    void startTwiceAndRestart()
    {
        unsigned short port = server->port;
        QCOMPARE(msr_start(server->msr, &port, nullptr, 0), 0);
        QVERIFY(msr_is_running(server->msr));
        msr_stop(server->msr);
        QVERIFY(!msr_is_running(server->msr));
        port = 0;
        QCOMPARE(msr_start(server->msr, &port, nullptr, 0), 1);
        QVERIFY(port != 0);
        QCOMPARE(msr_start(server->msr, &port, reinterpret_cast<const unsigned char*>("1234567"), 7), -1);
    }

    void mandatoryAudioSlots()
    {
        msr_callbacks cbs = recordingCallbacks();
        cbs.audio_process = nullptr;
        QVERIFY(!msr_init(4, &cbs, testKeyPem(), nullptr));
        cbs = recordingCallbacks();
        QVERIFY(!msr_init(4, &cbs, "not a key", nullptr));
    }
};

QTEST_GUILESS_MAIN(TestMsrServer)
#include "tst_msr_server.moc"
