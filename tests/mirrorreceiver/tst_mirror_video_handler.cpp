// The mirror stream server and its de-framer over real TCP (a free loopback port): the
// stream is written by the program's own frame writer, cut apart in every way a network
// can, and the recording owner must see exactly the frames that were sent.
#include "servedreceiver.h"
#include "mirror_peer_filter.h"
#include "mirror_video_handler.h"
#include "mirrorframeheader.h"
#include "mirrorframewriter.h"
#include "msr_peer.h"
#include "tcpserver.h"
#include "QsLog.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace {

struct Frame {
    int type; // 256 configuration, 257 picture
    QByteArray bytes;
    bool operator==(const Frame& other) const { return type == other.type && bytes == other.bytes; }
};

// Stands in for VideoPreviewServer: records every call, from the server thread.
class RecordingOwner
{
public:
    static void resetCodec(void* owner, unsigned char* data, int length)
    {
        static_cast<RecordingOwner*>(owner)->record(256, data, length);
    }
    static void avcDecode(void* owner, unsigned char* data, int length)
    {
        static_cast<RecordingOwner*>(owner)->record(257, data, length);
    }

    bool waitFor(int count, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms),
                                [&] { return int(frames.size()) >= count; });
    }
    std::vector<Frame> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Frame> out;
        out.swap(frames);
        return out;
    }

private:
    void record(int type, unsigned char* data, int length)
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back({type, QByteArray(reinterpret_cast<const char*>(data), length)});
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Frame> frames;
};

const mirror_video_owner_ops kOps = {RecordingOwner::resetCodec, RecordingOwner::avcDecode};

// The log's lines (their messages), as the server and the de-framer write them.
std::mutex gLogMutex;
QStringList gLog;

void captureLine(const QString& line, QsLogging::Level)
{
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog << line.section(QLatin1Char(' '), 3);
}

// How many lines begin with `line`, and the sum of the counts of the budget named `subject`.
std::pair<int, long long> writtenAndCounted(const QString& line, const QString& subject)
{
    const QRegularExpression count("^" + QRegularExpression::escape(subject)
                                   + " : (\\d+) more lines of this kind were not written");
    std::lock_guard<std::mutex> lock(gLogMutex);
    int written = 0;
    long long counted = 0;
    for (const QString& logged : qAsConst(gLog)) {
        written += logged.startsWith(line) ? 1 : 0;
        const QRegularExpressionMatch match = count.match(logged);
        if (match.hasMatch())
            counted += match.captured(1).toLongLong();
    }
    return {written, counted};
}

QByteArray payload(int length, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char(random());
    if (length >= 5) { // looks like an Annex B unit
        bytes[0] = 0;
        bytes[1] = 0;
        bytes[2] = 0;
        bytes[3] = 1;
    }
    return bytes;
}

// The wire bytes of frames as the program's frame writer puts them on a socket.
QByteArray writtenByFrameWriter(const std::vector<std::pair<int, QByteArray>>& frames)
{
    QTcpServer capture;
    if (!capture.listen(QHostAddress::LocalHost, 0))
        return {};
    QTcpSocket writer;
    writer.connectToHost(QHostAddress::LocalHost, capture.serverPort());
    if (!writer.waitForConnected(3000) || !capture.waitForNewConnection(3000))
        return {};
    QTcpSocket* reader = capture.nextPendingConnection();
    qint64 expected = 0;
    for (const auto& frame : frames) {
        MirrorFrameHeader header;
        header.payload_length = uint32_t(frame.second.size());
        header.payload_type = uint16_t(frame.first);
        header.timestamp = mirrorTimestamp();
        writeMirrorFrame(&writer, header, reinterpret_cast<const unsigned char*>(frame.second.constData()),
                         frame.second.size(), 1, nullptr);
        expected += MirrorFrameHeader::kSize + frame.second.size();
    }
    writer.waitForBytesWritten(3000);
    QByteArray all;
    while (all.size() < expected && reader->waitForReadyRead(3000))
        all += reader->readAll();
    return all;
}

// A plain sender that puts each chunk in a segment of its own (TCP_NODELAY and a short
// pause), so that the server sees the cuts.
class ChunkSender
{
public:
    explicit ChunkSender(int port, const char* from = "127.0.0.1")
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
    }
    ~ChunkSender() { close(fd); }

    void send(const QByteArray& bytes, int pauseMs = 2)
    {
        ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (pauseMs > 0)
            QThread::msleep(pauseMs);
    }
    // True when the server closed the connection within ms.
    bool closedByServer(int ms = 3000)
    {
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char byte;
        const ssize_t got = recv(fd, &byte, 1, 0);
        // Closed with our bytes unread, the server's side answers with a reset.
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

    int fd = -1;
    bool connected = false;
};

} // namespace

class TestMirrorVideoHandler : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        msr_peer_set_filter(mirror_peer_is_hub);
        ServedReceiver::serve(QStringLiteral("127.0.0.1"));
        owner = new RecordingOwner;
        handler = mirror_video_handler_init_with_ops(owner, &kOps);
        server = tcpserver_create(0, handler);
        tcpserver_start(server);
        port = tcpserver_port(server);
        QVERIFY(port > 0);
    }
    void cleanup()
    {
        tcpserver_destroy(server);
        mirror_video_handler_destroy(handler);
        delete owner;
        msr_peer_set_filter(nullptr);
    }

    void framesSurviveEveryCut_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::newRow("byte by byte") << "bytes";
        QTest::newRow("two frames in one read") << "pairs";
        QTest::newRow("split at every header offset") << "header-offsets";
        QTest::newRow("split inside the payload") << "payload-offsets";
        QTest::newRow("as the frame writer sends") << "writer";
    }
    void framesSurviveEveryCut()
    {
        QFETCH(QString, cut);
        std::vector<std::pair<int, QByteArray>> frames;
        if (cut == "bytes") {
            frames = {{256, payload(40, 1)}, {257, payload(300, 2)}};
        } else if (cut == "header-offsets") {
            for (int k = 0; k < 129; ++k)
                frames.push_back({k == 0 ? 256 : 257, payload(20 + k, unsigned(k + 10))});
        } else {
            frames = {{256, payload(36, 3)}, {257, payload(5000, 4)}, {257, payload(1, 5)},
                      {257, payload(70000, 6)}, {257, payload(1023, 7)}, {257, payload(1025, 8)}};
        }
        const QByteArray wire = writtenByFrameWriter(frames);
        QCOMPARE(wire.size() > 0, true);

        if (cut == "writer") {
            QTcpSocket writer;
            writer.connectToHost(QHostAddress::LocalHost, quint16(port));
            QVERIFY(writer.waitForConnected(3000));
            for (const auto& frame : frames) {
                MirrorFrameHeader header;
                header.payload_length = uint32_t(frame.second.size());
                header.payload_type = uint16_t(frame.first);
                writeMirrorFrame(&writer, header, reinterpret_cast<const unsigned char*>(frame.second.constData()),
                                 frame.second.size(), 1, nullptr);
            }
            QVERIFY(owner->waitFor(int(frames.size())));
        } else {
            ChunkSender sender(port);
            QVERIFY(sender.connected);
            if (cut == "bytes") {
                for (int i = 0; i < wire.size(); ++i)
                    sender.send(wire.mid(i, 1), 0);
            } else if (cut == "pairs") {
                int at = 0;
                for (size_t i = 0; i < frames.size(); i += 2) {
                    int length = 2 * 128 + frames[i].second.size()
                        + (i + 1 < frames.size() ? frames[i + 1].second.size() : -128);
                    sender.send(wire.mid(at, length));
                    at += length;
                }
            } else {
                // Frame k is cut k bytes into its header (header-offsets) or k bytes into
                // its payload (payload-offsets).
                int at = 0;
                for (size_t k = 0; k < frames.size(); ++k) {
                    const int frameLength = 128 + frames[k].second.size();
                    const int split = cut == "header-offsets" ? int(k) % 129
                                                              : 128 + int(k) * frames[k].second.size() / 7;
                    sender.send(wire.mid(at, split));
                    sender.send(wire.mid(at + split, frameLength - split));
                    at += frameLength;
                }
            }
            QVERIFY2(owner->waitFor(int(frames.size())), qPrintable(cut));
        }
        QThread::msleep(50);
        const std::vector<Frame> got = owner->take();
        QCOMPARE(got.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            QCOMPARE(got[i].type, frames[i].first);
            QVERIFY2(got[i].bytes == frames[i].second, qPrintable(QString("frame %1 differs").arg(i)));
        }
    }

    // Frames the owner must not see: other payload types, empty headers, a configuration
    // too long for the decoder (1024 bytes and more); 1023 bytes is still a configuration.
    void skippedAndDiscardedFrames()
    {
        const QByteArray first = payload(800, 20), second = payload(900, 21);
        const QByteArray config1023 = payload(1023, 22);
        const QByteArray wire = writtenByFrameWriter({{257, first},
                                                      {259, payload(700, 23)},
                                                      {258, payload(10, 24)},
                                                      {256, payload(1024, 25)},
                                                      {256, payload(4000, 26)},
                                                      {256, config1023},
                                                      {257, second}});
        // An empty header between them is dropped once bytes follow it.
        QByteArray empty(128, '\0');
        empty[4] = char(1);
        empty[5] = char(1);
        ChunkSender sender(port);
        sender.send(empty);
        sender.send(wire);
        QVERIFY(owner->waitFor(3));
        QThread::msleep(100);
        const std::vector<Frame> got = owner->take();
        QCOMPARE(int(got.size()), 3);
        QVERIFY((got[0] == Frame{257, first}));
        QVERIFY((got[1] == Frame{256, config1023}));
        QVERIFY((got[2] == Frame{257, second}));
    }

    // A new sender replaces the current one: its frames are cut from an empty buffer, the
    // old connection is closed.
    void newSenderResets()
    {
        const QByteArray wireA = writtenByFrameWriter({{257, payload(3000, 30)}});
        const QByteArray wireB = writtenByFrameWriter({{257, payload(2000, 31)}, {257, payload(100, 32)}});
        ChunkSender a(port);
        a.send(wireA.left(1500), 50);
        ChunkSender b(port);
        // Replaced once accepted, however late a busy machine gets to it.
        QVERIFY(a.closedByServer());
        b.send(wireB);
        a.send(wireA.mid(1500)); // arrives on a closed connection, if at all
        QVERIFY(owner->waitFor(2));
        QThread::msleep(100);
        const std::vector<Frame> got = owner->take();
        QCOMPARE(int(got.size()), 2);
        QCOMPARE(got[0].bytes, payload(2000, 31));
        QCOMPARE(got[1].bytes, payload(100, 32));
        QVERIFY(a.closedByServer());
        QCOMPARE(tcpserver_connections(server), 1);
    }

    // A header announcing more than the buffer can ever hold: the stream has lost its
    // boundaries, the connection is closed and the next sender starts clean.
    void oversizedFrameClosesTheConnection()
    {
        QByteArray bad(128, '\0');
        const uint32_t huge = DATA_MEMORY_LEN; // more than the buffer less one header
        memcpy(bad.data(), &huge, 4);
        bad[4] = char(1);
        bad[5] = char(1);
        ChunkSender first(port);
        first.send(bad + payload(500, 40));
        QVERIFY(first.closedByServer());
        const QByteArray wire = writtenByFrameWriter({{257, payload(600, 41)}});
        ChunkSender second(port);
        second.send(wire);
        QVERIFY(owner->waitFor(1));
        QCOMPARE(owner->take()[0].bytes, payload(600, 41));
    }

    // Only the connected receiver may send: a peer at another address is closed at once
    // and the current sender keeps streaming.
    void otherPeersRefused()
    {
        const QByteArray wire = writtenByFrameWriter({{257, payload(1000, 50)}});
        ChunkSender hub(port);
        hub.send(wire.left(500), 50);
        ChunkSender stranger(port, "127.0.0.2");
        QVERIFY(stranger.connected);
        stranger.send(wire);
        QVERIFY(stranger.closedByServer());
        hub.send(wire.mid(500));
        QVERIFY(owner->waitFor(1));
        QThread::msleep(100);
        const std::vector<Frame> got = owner->take();
        QCOMPARE(int(got.size()), 1);
        QCOMPARE(got[0].bytes, payload(1000, 50));
    }

    // The sender closing its connection frees the slot; the server keeps listening.
    void senderCloseKeepsListening()
    {
        {
            ChunkSender gone(port);
            gone.send(writtenByFrameWriter({{257, payload(10, 60)}}));
            QVERIFY(owner->waitFor(1));
        }
        QTRY_COMPARE_WITH_TIMEOUT(tcpserver_connections(server), 0, 3000);
        ChunkSender again(port);
        again.send(writtenByFrameWriter({{257, payload(20, 61)}}));
        QVERIFY(owner->waitFor(2));
    }

    // Stream bytes are reported with the sender's address (they keep its mirrored-screen
    // session on 51040 open); once this PC has left that receiver, its connection is closed
    // within about a second, with no other sender needed to replace it.
    void streamReportedUntilThePeerIsLeft()
    {
        struct Reports {
            std::mutex mutex;
            QStringList peers;
            static void hook(void* opaque, const char* peer)
            {
                auto* self = static_cast<Reports*>(opaque);
                std::lock_guard<std::mutex> lock(self->mutex);
                self->peers << QString::fromLatin1(peer);
            }
            QStringList take()
            {
                std::lock_guard<std::mutex> lock(mutex);
                return std::exchange(peers, {});
            }
        } reports;
        tcpserver_stop(server);
        tcpserver_set_data_hook(server, Reports::hook, &reports);
        tcpserver_start(server);
        ChunkSender hub(port);
        hub.send(writtenByFrameWriter({{257, payload(3000, 70)}}));
        QVERIFY(owner->waitFor(1));
        const QStringList peers = reports.take();
        QVERIFY(!peers.isEmpty());
        QCOMPARE(peers.count(QStringLiteral("127.0.0.1")), peers.size());

        ServedReceiver::serveNone();
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(hub.closedByServer(15000), qPrintable(QString("open after %1 ms").arg(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(tcpserver_connections(server), 0, 5000);
        tcpserver_stop(server);
        tcpserver_set_data_hook(server, nullptr, nullptr);
    }

    // A sender repeating what makes a line, as fast as it can: a few lines of each kind a
    // second get written, and once the stream has gone quiet the log holds the count of the
    // rest, so every one is written or counted.
    void floodsStayWithinTheirBudgets_data()
    {
        QTest::addColumn<QString>("flood");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("subject");
        QTest::newRow("configurations") << "configurations" << "Recv Video sps pps data: "
                                        << "mirror stream, codec configurations";
        QTest::newRow("configurations too long") << "long configurations" << "Mirror Handler: codec configuration of"
                                                 << "mirror stream, codec configurations discarded";
        QTest::newRow("connections") << "connections" << "##############################"
                                     << "mirror stream server, connections";
        QTest::newRow("refused peers") << "strangers" << "tcpserver: connection from"
                                       << "mirror stream server, refused peers";
    }

    void floodsStayWithinTheirBudgets()
    {
        QFETCH(QString, flood);
        QFETCH(QString, line);
        QFETCH(QString, subject);
        const int repeats = 300;
        QsLogging::Logger::destroyInstance();
        gLog.clear();
        QsLogging::Logger::instance().setLoggingLevel(QsLogging::TraceLevel);
        QsLogging::Logger::instance().addDestination(QsLogging::DestinationFactory::MakeFunctorDestination(captureLine));
        QElapsedTimer timer;
        timer.start();
        if (flood == "configurations" || flood == "long configurations") {
            const int length = flood == "configurations" ? 20 : 2000;
            std::vector<std::pair<int, QByteArray>> frames(size_t(repeats), {256, payload(length, 80)});
            ChunkSender sender(port);
            sender.send(writtenByFrameWriter(frames), 0);
            // The frames are in once the owner has the last configuration (or, for the
            // discarded ones, a picture behind them).
            sender.send(writtenByFrameWriter({{257, payload(10, 81)}}), 0);
            QVERIFY(owner->waitFor(flood == "configurations" ? repeats + 1 : 1, 20000));
        } else {
            // Each stranger refused; each sender replaced by the next one (waited for, so that
            // the connections do not outrun the server's backlog).
            std::unique_ptr<ChunkSender> previous;
            for (int i = 0; i < repeats; ++i) {
                auto sender = std::make_unique<ChunkSender>(port, flood == "connections" ? "127.0.0.1" : "127.0.0.2");
                QVERIFY(sender->connected);
                if (flood == "strangers")
                    QVERIFY(sender->closedByServer());
                else if (previous)
                    QVERIFY(previous->closedByServer());
                previous = std::move(sender);
            }
        }
        const qint64 floodMs = timer.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(writtenAndCounted(line, subject).first + writtenAndCounted(line, subject).second,
                                  (long long)repeats, 10000);
        const int written = writtenAndCounted(line, subject).first;
        QVERIFY2(written >= 1 && written <= 20 * (floodMs / 1000 + 1), qPrintable(QString::number(written)));
    }

private:
    RecordingOwner* owner = nullptr;
    mirror_video_handler* handler = nullptr;
    tag_tcpserver* server = nullptr;
    int port = 0;
};

QTEST_GUILESS_MAIN(TestMirrorVideoHandler)
#include "tst_mirror_video_handler.moc"
