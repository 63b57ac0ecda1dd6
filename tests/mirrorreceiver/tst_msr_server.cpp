// The RTSP server of the mirror receiver over real loopback sockets: the exact reply of
// every method, the callbacks each one makes, audio sessions per connection and per peer,
// and what happens to requests without CSeq, malformed requests, refused peers, silent
// peers, peers that stop reading their replies, silent sessions and a 49th connection.
#include "digest.h"
#include "msrtestserver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <plist/plist.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// The data port of a sound SETUP's reply, or -1 when the reply is not the expected one.
int soundDataPort(const QByteArray& reply)
{
    const QString xml = bodyAsXml(reply);
    const QRegularExpressionMatch m = QRegularExpression(
        "^<dict><key>streams</key><array><dict><key>type</key><integer>96</integer>"
        "<key>dataPort</key><integer>(\\d+)</integer><key>controlPort</key><integer>(\\d+)</integer>"
        "</dict></array></dict>$").match(xml);
    if (!m.hasMatch() || m.captured(2).toInt() <= 0)
        return -1;
    return m.captured(1).toInt();
}

// The data port of a sound SETUP's reply, read in this process (with libplist, as plistutil
// reads it), or -1. For a session the test must feed within its idle time: starting a tool
// can take longer than that on a busy machine, and the server counts the connection's
// silence from the SETUP on.
int dataPortOf(const QByteArray& reply)
{
    const QByteArray body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    plist_t root = nullptr;
    plist_from_bin(body.constData(), uint32_t(body.size()), &root);
    plist_t streams = root ? plist_dict_get_item(root, "streams") : nullptr;
    plist_t stream = streams && plist_get_node_type(streams) == PLIST_ARRAY ? plist_array_get_item(streams, 0) : nullptr;
    plist_t port = stream && plist_get_node_type(stream) == PLIST_DICT ? plist_dict_get_item(stream, "dataPort") : nullptr;
    uint64_t value = 0;
    if (port && plist_get_node_type(port) == PLIST_UINT)
        plist_get_uint_val(port, &value);
    plist_free(root);
    return value > 0 && value <= 65535 ? int(value) : -1;
}

// One RTP packet of sound (a header and a few bytes that decode to nothing) from a loopback
// address.
void sendRtp(int port, int sequence, const char* from = "127.0.0.1")
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in source = {};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char packet[32] = {0x80, 0x60, quint8(sequence >> 8), quint8(sequence)};
    sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

// Sends the requests over and over, never reading a reply, until the server closes the
// connection: true then, false if it has not after timeoutMs.
bool sendUnreadUntilClosed(const RtspClient& client, const QByteArray& requests, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    int at = 0;
    while (timer.elapsed() < timeoutMs) {
        const ssize_t sent = ::send(client.fd, requests.constData() + at, size_t(requests.size() - at),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            at = (at + int(sent)) % requests.size();
        } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p = {client.fd, POLLOUT, 0};
            poll(&p, 1, 50);
        } else {
            return true;
        }
    }
    return false;
}

int threadCount()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// What arrives for a connection's sessions while the server watches it for its idle time.
enum class Feed { Nothing, Rtp, OneRtpPacket, OtherPeersRtp, MirrorStream, OtherPeersMirrorStream, RequestByteByByte };

// The idle time of the tables below is ten times the period at which the test feeds the
// connections it wants kept: on a busy machine the feeding thread, or the server's thread
// that notes what arrived, may stall for most of a second without a kept one looking idle.
const int kFeedMs = 100;
const int kIdleMs = 1000;
// How long a kept connection is watched: past its idle time and several of the server's
// looks (about one a second).
const int kKeptWatchMs = kIdleMs + 3000;

// The clock of a feeding loop, with the longest time between two of its feeds: what a kept
// connection closed as idle is to be measured against. Started before the connection's
// SETUP, from which on the server counts its silence, so that the first gap covers the
// steps before the first feed too.
class FeedClock
{
public:
    FeedClock() { timer.start(); }
    qint64 elapsed() const { return timer.elapsed(); }
    void fed()
    {
        const qint64 now = timer.elapsed();
        longest = qMax(longest, now - last);
        last = now;
    }
    QString said() const
    {
        return QString("after %1 ms (the longest time between feeds %2 ms)").arg(timer.elapsed()).arg(longest);
    }

private:
    QElapsedTimer timer;
    qint64 last = 0;
    qint64 longest = 0;
};

} // namespace

Q_DECLARE_METATYPE(Feed)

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
            const int dataPort = soundDataPort(reply);
            QVERIFY2(dataPort > 0, qPrintable(bodyAsXml(reply)));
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

    // A connection is kept past its idle time only while data of what it set up arrives:
    // RTP packets of its sound session, or the mirrored screen's stream from its address.
    // Set up but silent is not live; nor are bytes that never complete a request.
    void idleTimeoutKeepsOnlyWhatCarriesData_data()
    {
        QTest::addColumn<QList<QByteArray>>("requests");
        QTest::addColumn<Feed>("feed");
        QTest::addColumn<bool>("closed");
        const QByteArray url = "rtsp://127.0.0.1/1 RTSP/1.0";
        const QByteArray sound = request("SETUP " + url, "CSeq: 1\r\n", setupBody(96));
        const QByteArray mirror = request("SETUP " + url, "CSeq: 1\r\n", setupBody(110));
        const QByteArray options = request("OPTIONS * RTSP/1.0", "CSeq: 1\r\n");
        QTest::newRow("nothing set up") << QList<QByteArray>{options} << Feed::Nothing << true;
        QTest::newRow("a request sent a byte at a time")
            << QList<QByteArray>{options} << Feed::RequestByteByByte << true;
        QTest::newRow("sound set up, no RTP") << QList<QByteArray>{sound} << Feed::Nothing << true;
        QTest::newRow("sound set up, RTP flowing") << QList<QByteArray>{sound} << Feed::Rtp << false;
        QTest::newRow("sound set up, one RTP packet") << QList<QByteArray>{sound} << Feed::OneRtpPacket << true;
        QTest::newRow("sound set up, another peer's RTP") << QList<QByteArray>{sound} << Feed::OtherPeersRtp << true;
        QTest::newRow("sound, its TEARDOWN, RTP flowing")
            << QList<QByteArray>{sound, request("TEARDOWN " + url, "CSeq: 2\r\n", setupBody(96))} << Feed::Rtp
            << false;
        QTest::newRow("mirrored screen, no stream") << QList<QByteArray>{mirror} << Feed::Nothing << true;
        QTest::newRow("mirrored screen, stream flowing") << QList<QByteArray>{mirror} << Feed::MirrorStream << false;
        QTest::newRow("mirrored screen, another peer's stream")
            << QList<QByteArray>{mirror} << Feed::OtherPeersMirrorStream << true;
        QTest::newRow("mirrored screen torn down, stream flowing")
            << QList<QByteArray>{mirror, request("TEARDOWN " + url, "CSeq: 2\r\n")} << Feed::MirrorStream << true;
        QTest::newRow("stream flowing, nothing set up") << QList<QByteArray>{options} << Feed::MirrorStream << true;
    }
    void idleTimeoutKeepsOnlyWhatCarriesData()
    {
        QFETCH(QList<QByteArray>, requests);
        QFETCH(Feed, feed);
        QFETCH(bool, closed);
        msr_set_idle_timeout(server->msr, kIdleMs);
        FeedClock timer;
        RtspClient client(server->port);
        int dataPort = -1;
        for (const QByteArray& bytes : requests) {
            client.send(bytes);
            const QByteArray reply = client.reply();
            QVERIFY(reply.startsWith("RTSP/1.0 200 OK\r\n"));
            if (bytes.contains("SETUP") && bytes.contains(setupBody(96)))
                dataPort = dataPortOf(reply);
        }
        if (feed == Feed::Rtp || feed == Feed::OneRtpPacket || feed == Feed::OtherPeersRtp)
            QVERIFY(dataPort > 0);
        const QByteArray trickled =
            request("OPTIONS * RTSP/1.0", "CSeq: 7\r\nX-Padding: " + QByteArray(60, 'p') + "\r\n");
        // The server looks at its connections about once a second: a kept one must outlive
        // several looks, a closed one goes at one of the first (a loaded machine may delay it).
        const int watchMs = closed ? 15000 : kKeptWatchMs;
        bool wasClosed = false;
        for (int step = 0; !wasClosed && timer.elapsed() < watchMs; step++) {
            timer.fed();
            if (feed == Feed::Rtp || (feed == Feed::OneRtpPacket && step == 0))
                sendRtp(dataPort, step);
            else if (feed == Feed::OtherPeersRtp)
                sendRtp(dataPort, step, "127.0.0.2");
            else if (feed == Feed::MirrorStream)
                msr_mirror_data_arrived(server->msr, "127.0.0.1");
            else if (feed == Feed::OtherPeersMirrorStream)
                msr_mirror_data_arrived(server->msr, "10.9.9.9");
            else if (feed == Feed::RequestByteByByte && step < trickled.size())
                client.send(trickled.mid(step, 1));
            wasClosed = client.closedByServer(kFeedMs);
        }
        QVERIFY2(wasClosed == closed, qPrintable(QString("closed %1 %2").arg(wasClosed).arg(timer.said())));
        if (!closed) {
            client.send(request("OPTIONS * RTSP/1.0", "CSeq: 9\r\n"));
            QVERIFY(client.reply().startsWith("RTSP/1.0 200 OK\r\nCSeq: 9\r\n"));
        }
    }

    // A peer holds one sound session and one mirrored screen at a time: a newer SETUP of a
    // kind ends that kind on the peer's older connection (a sender reconnecting after a
    // network blip must not be locked out by its stale session), which then closes as idle
    // while the newer one plays on. Different kinds stay side by side.
    void newerSessionOfAKindReplacesTheOlder_data()
    {
        QTest::addColumn<int>("firstType");
        QTest::addColumn<int>("secondType");
        QTest::addColumn<bool>("firstClosed");
        QTest::newRow("sound, then sound") << 96 << 96 << true;
        QTest::newRow("mirrored screen, then mirrored screen") << 110 << 110 << true;
        QTest::newRow("mirrored screen, then sound") << 110 << 96 << false;
        QTest::newRow("sound, then mirrored screen") << 96 << 110 << false;
    }
    void newerSessionOfAKindReplacesTheOlder()
    {
        QFETCH(int, firstType);
        QFETCH(int, secondType);
        QFETCH(bool, firstClosed);
        msr_set_idle_timeout(server->msr, kIdleMs);
        FeedClock timer;
        RtspClient first(server->port);
        RtspClient second(server->port);
        int dataPorts[2] = {-1, -1};
        RtspClient* clients[2] = {&first, &second};
        const int types[2] = {firstType, secondType};
        for (int i = 0; i < 2; i++) {
            clients[i]->send(
                request("SETUP rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 1\r\n", setupBody(uint64_t(types[i]))));
            const QByteArray reply = clients[i]->reply();
            QVERIFY(reply.startsWith("RTSP/1.0 200 OK\r\n"));
            if (types[i] == 96) {
                dataPorts[i] = dataPortOf(reply);
                QVERIFY(dataPorts[i] > 0);
            }
        }
        bool firstWasClosed = false;
        bool secondWasClosed = false;
        for (int step = 0; !secondWasClosed && timer.elapsed() < 15000; step++) {
            timer.fed();
            // Data for both sessions: the replaced one's port is closed by then.
            for (int i = 0; i < 2; i++) {
                if (dataPorts[i] > 0)
                    sendRtp(dataPorts[i], step);
            }
            if (firstType == 110 || secondType == 110)
                msr_mirror_data_arrived(server->msr, "127.0.0.1");
            firstWasClosed = firstWasClosed || first.closedByServer(0);
            secondWasClosed = second.closedByServer(kFeedMs);
            if (firstWasClosed == firstClosed && timer.elapsed() > kKeptWatchMs)
                break;
        }
        QVERIFY2(firstWasClosed == firstClosed && !secondWasClosed,
                 qPrintable(QString("first closed %1, second closed %2 %3")
                                .arg(firstWasClosed).arg(secondWasClosed).arg(timer.said())));
        second.send(request("OPTIONS * RTSP/1.0", "CSeq: 9\r\n"));
        QVERIFY(second.reply().startsWith("RTSP/1.0 200 OK\r\nCSeq: 9\r\n"));
    }

    // 48 connections that each set up sound and send nothing hold the whole table only for
    // the idle time; a 49th is answered then, and every session's thread has been joined.
    void silentSoundSessionsFreeTheTable()
    {
        const int idleMs = 2000;
        msr_set_idle_timeout(server->msr, idleMs);
        const int threadsBefore = threadCount();
        std::vector<std::unique_ptr<RtspClient>> clients;
        for (int i = 0; i < 48; i++) {
            clients.emplace_back(new RtspClient(server->port));
            clients.back()->send(request("SETUP rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 1\r\n", setupBody(96)));
            QVERIFY(clients.back()->reply().startsWith("RTSP/1.0 200 OK\r\n"));
        }
        // One peer, one sound session: each SETUP ended the one before.
        QStringList calls;
        QTRY_COMPARE_WITH_TIMEOUT((calls += CallRecord::instance().take()).count("audio_destroy"), 47, 10000);
        QVERIFY(threadCount() <= threadsBefore + 1);
        QElapsedTimer timer;
        timer.start();
        RtspClient extra(server->port);
        extra.send(request("OPTIONS * RTSP/1.0", "CSeq: 49\r\n"));
        const QByteArray reply = extra.reply(idleMs + 30000);
        QVERIFY2(reply.contains("CSeq: 49\r\n"), qPrintable(QString("no answer after %1 ms").arg(timer.elapsed())));
        for (auto& client : clients)
            QVERIFY(client->closedByServer(10000));
        QCOMPARE(CallRecord::instance().take().count("audio_destroy"), 1);
        QCOMPARE(threadCount(), threadsBefore);
    }

    // A receiver this PC has left loses its connections at the next look, however live they
    // are and however long the idle time.
    void peerNoLongerServedLosesItsConnections()
    {
        RtspClient playing(server->port);
        RtspClient plain(server->port);
        playing.send(request("SETUP rtsp://127.0.0.1/1 RTSP/1.0", "CSeq: 1\r\n", setupBody(96)));
        const int dataPort = soundDataPort(playing.reply());
        QVERIFY(dataPort > 0);
        plain.send(request("OPTIONS * RTSP/1.0", "CSeq: 1\r\n"));
        QVERIFY(!plain.reply().isEmpty());
        msr_peer_set_filter(allowNobody);
        QElapsedTimer timer;
        timer.start();
        bool closed = false;
        for (int step = 0; !closed && timer.elapsed() < 15000; step++) {
            sendRtp(dataPort, step);
            closed = playing.closedByServer(100);
        }
        QVERIFY2(closed, qPrintable(QString("after %1 ms").arg(timer.elapsed())));
        QVERIFY(plain.closedByServer(5000));
        msr_peer_set_filter(allowLoopback);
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

    // The one server thread never waits for a peer: one that sends requests and stops
    // reading the replies is closed at the first reply its socket no longer takes, and the
    // others are answered meanwhile (a send that waited 3 s for each such peer would hold
    // every other connection, and the server's stop, for minutes).
    void peersThatStopReadingHoldNoOne()
    {
        const int stalledPeers = 8;
        QByteArray requests;
        for (int i = 0; i < 100; i++)
            requests += request("OPTIONS * RTSP/1.0", "CSeq: 1\r\n");
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < stalledPeers; i++) {
            RtspClient stalled(server->port, 2048);
            QVERIFY2(sendUnreadUntilClosed(stalled, requests, 120000),
                     qPrintable(QString("peer %1 not closed after %2 ms").arg(i).arg(timer.elapsed())));
        }
        qInfo("%d peers that stopped reading closed in %lld ms", stalledPeers, timer.elapsed());
        // Waiting 3 s for each would take at least 24 s.
        if (STALLED_PEERS_TIMED)
            QVERIFY2(timer.elapsed() < 20000, qPrintable(QString("%1 ms").arg(timer.elapsed())));
        RtspClient other(server->port);
        other.send(request("OPTIONS * RTSP/1.0", "CSeq: 9\r\n"));
        QVERIFY(other.reply().startsWith("RTSP/1.0 200 OK\r\nCSeq: 9\r\n"));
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
