// The cast session against a scripted receiver on loopback, with stand-in senders: the
// requests it sends (heads byte for byte, bodies, sequence numbers, the heartbeat's pace),
// the status codes of every ending, when TEARDOWN goes out, the order in which senders
// are made and ended, pause and resume, the capture check, and replies that are late,
// split, broken or hostile, that come after their wait, out of order, without a CSeq or
// with one of no request; the close's bound. Once with the real video sender, whose thread
// cannot start.
#include "castview/loglines.h"
#include "common.h"
#include "desktop_namager.h"
#include "desktop_rtsp.h"
#include "desktopcapturesource.h"
#include "plistvariant.h"
#include "scriptedreceiver.h"
#include "sessiontesthome.h"
#include "sessionrecorder.h"
#include "standinsenders.h"
#include "testutil/deadline.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(ScriptedReceiver::Script)

namespace {

const QHostAddress loopback(QHostAddress::LocalHost);

QByteArray describeHead(int cseq, bool reconnect)
{
    return "DESCRIBE rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: " + QByteArray::number(cseq)
           + "\r\nUser-Agent: Mirava (Mirava 1.0)\r\nReconnect: " + (reconnect ? "1" : "0")
           + "\r\nContent-Length: 0\r\n\r\n";
}

QByteArray head(const char* method, int cseq, int length)
{
    return QByteArray(method) + " rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: " + QByteArray::number(cseq)
           + "\r\nUser-Agent: Mirava (Mirava 1.0)\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

// A refusal of the cast as the receiver's reply numbered cseq.
QByteArray refusalReply(int cseq)
{
    const QByteArray body = toBinaryPlist(QVariantMap{{"allow_deny_key", "deny"}});
    return "RTSP/1.0 200 OK\r\nCSeq: " + QByteArray::number(cseq) + "\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QVariantMap firstStream(const QByteArray& body)
{
    return fromBinaryPlist(body).toMap()["streams"].toList().value(0).toMap();
}

// Gaps between requests that the session spaces by one wait (nominal ms each), as the
// receiver saw them: none comes early, and the fastest keeps the wait. The receiver's thread
// may read a request late on a busy machine (seen 120 ms), which shortens the gap after it by
// as much: a gap may fall short of its wait by up to kReadLateMs. A session that does not keep
// its waits is off by a whole one (a second). A busy machine may wake the session late for
// any of them, never for all of them the same; a session that waits too long is late for
// every one.
const qint64 kReadLateMs = 400;

QString paceFault(const QList<qint64>& gaps, qint64 nominal)
{
    if (gaps.isEmpty())
        return QStringLiteral("no gaps");
    const qint64 atLeast = nominal - kReadLateMs;
    const qint64 fastestBelow = nominal + 900;
    const qint64 fastest = *std::min_element(gaps.begin(), gaps.end());
    if (fastest < atLeast || fastest >= fastestBelow) {
        QStringList shown;
        for (qint64 gap : gaps)
            shown << QString::number(gap);
        return QStringLiteral("gaps %1 ms: wanted all >= %2 and the fastest < %3")
            .arg(shown.join(' '))
            .arg(atLeast)
            .arg(fastestBelow);
    }
    return QString();
}

// A port on loopback where nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(loopback, 0);
    return probe.serverPort();
}

// A listener on loopback that nobody accepts from, with this backlog; its port in *port.
int idleLoopbackListener(int backlog, quint16* port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener, backlog);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return listener;
}

// A port on loopback whose listener never accepts and whose backlog one connection fills:
// the system drops the next connection's SYN, so that connection stays in the making.
class UnansweredPort
{
public:
    UnansweredPort()
        : listener(idleLoopbackListener(0, &port))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~UnansweredPort()
    {
        ::close(filler);
        ::close(listener);
    }
    quint16 number() const { return port; }

private:
    quint16 port = 0;
    int listener = -1;
    int filler = -1;
};

// A receiver that never answers nor closes: a listener on loopback whose connections the
// system takes into its backlog and nobody ever accepts or reads.
class FrozenReceiver
{
public:
    FrozenReceiver()
        : listener(idleLoopbackListener(8, &port))
    {
    }
    ~FrozenReceiver() { close(); }
    // The connection waiting in the backlog is reset.
    void close()
    {
        if (listener >= 0)
            ::close(listener);
        listener = -1;
    }
    quint16 number() const { return port; }

private:
    quint16 port = 0;
    int listener = -1;
};

// The stand-ins, but the real video sender, on a thread the system cannot make (QThread
// refuses a stack below the system's least). Its desktop is never captured.
class SendersWithAVideoThreadThatCannotStart : public StandInSenders
{
public:
    CastVideoSender* createVideoSender(const QString& ip, int vk_fd, int vk_path, bool wayland, bool) override
    {
        add(QStringLiteral("video create %1").arg(ip));
        auto makeThread = [] {
            auto* thread = new QThread;
            thread->setStackSize(1);
            return thread;
        };
        return castVideoSender(
            new desktop_namager(ip, vk_fd, vk_path, wayland, std::make_unique<NoDesktop>(), makeThread));
    }

private:
    struct NoDesktop : DesktopCaptureSource {
        bool isUbuntuSystem() override { return false; }
        QSize screenSize(bool) override { return QSize(); }
        DesktopScreenCaptureBase* createBackend(bool, bool) override { return nullptr; }
    };
};

// One session against one scripted receiver.
struct Cast {
    StandInSenders senders;
    std::unique_ptr<ScriptedReceiver> receiver;
    std::unique_ptr<desktop_rtsp> session;
    std::unique_ptr<SessionRecorder> recorder;

    explicit Cast(const ScriptedReceiver::Script& script, const char* ip = "127.0.0.1",
                  desktop_rtsp::WorkerThreadMaker makeWorkerThread = {})
    {
        receiver.reset(new ScriptedReceiver(loopback, 0, script));
        make(ip, receiver->port(), std::move(makeWorkerThread));
    }
    // Nothing listening.
    explicit Cast(quint16 port, const char* ip = "127.0.0.1") { make(ip, port); }

    void make(const char* ip, quint16 port, desktop_rtsp::WorkerThreadMaker makeWorkerThread = {})
    {
        session.reset(new desktop_rtsp(ip, 0, 0, false, &senders, port, std::move(makeWorkerThread)));
        recorder.reset(new SessionRecorder(session.get()));
    }

    bool started = false;
    // Milliseconds that the last stopRTSP() call took: it does not wait for the worker.
    qint64 stopCallMs = -1;

    void start()
    {
        session->startRTSP();
        started = true;
    }

    QList<QByteArray> methods() const { return receiver->methods(); }
    int count(const QByteArray& method) const { return methods().count(method); }
    bool waitForRequests(const QByteArray& method, int count, int timeoutMs) const
    {
        return receiver->waitFor([&] { return this->count(method) >= count; }, timeoutMs);
    }
    // Asks the session to stop and waits for its end (ended()); the milliseconds from the
    // stop to the end. Then waits until the receiver has read all that the session sent:
    // the session closes its connection when it ends.
    qint64 stop()
    {
        QElapsedTimer clock;
        clock.start();
        session->stopRTSP();
        stopCallMs = clock.elapsed();
        if (started)
            recorder->waitForEnd(15000);
        const qint64 took = clock.elapsed();
        settle();
        return took;
    }
    void settle() const
    {
        if (receiver)
            receiver->waitFor([this] { return receiver->closedConnections() == receiver->connections(); }, 3000);
    }
};

} // namespace

class TestDesktopRtsp : public QObject
{
    Q_OBJECT

    // Made before anything logs: the logger's writer thread reads its destinations unlocked.
    LogLines log;
    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(prepareSessionTestHome(home));
    }

    // The receiver's answer to DESCRIBE: a refusal ends the session before any sender
    // exists; every other answer, however broken, lets the cast go on, and what is left of a
    // broken one is not taken for the next replies: the sound reaches its port.
    void answersToDescribe_data()
    {
        QTest::addColumn<QString>("describe");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("splitGap");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("code"); // -1: the cast goes on

        const QByteArray deny = toBinaryPlist(QVariantMap{{"allow_deny_key", "deny"}});
        const QString none;
        QTest::newRow("allow") << "allow" << QByteArray() << QByteArray() << -1 << false << -1;
        QTest::newRow("deny") << "deny" << QByteArray() << QByteArray() << -1 << false << 209;
        QTest::newRow("another answer") << "busy" << QByteArray() << QByteArray() << -1 << false << 305;
        QTest::newRow("key absent") << none << QByteArray() << QByteArray() << -1 << false << -1;
        QTest::newRow("not a property list") << none << QByteArray("deny") << QByteArray() << -1 << false << -1;
        // Cut to 4096 bytes, the list no longer decodes.
        QTest::newRow("body over 4096 bytes")
            << none << toBinaryPlist(QVariantMap{{"allow_deny_key", "deny"}, {"pad", QByteArray(5000, 'p')}})
            << QByteArray() << -1 << false << -1;
        // Read to its end: a refusal whose body comes later is still a refusal.
        QTest::newRow("deny in a later segment") << "deny" << QByteArray() << QByteArray() << 300 << false << 209;
        QTest::newRow("no reply") << none << QByteArray() << QByteArray() << -1 << true << -1;
        QTest::newRow("reply without body")
            << none << QByteArray() << QByteArray("RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n") << -1 << false << -1;
        QTest::newRow("negative Content-Length")
            << none << QByteArray() << QByteArray("RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n" + deny) << -1 << false << -1;
        QTest::newRow("Content-Length beyond 32 bits")
            << none << QByteArray() << QByteArray("RTSP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n" + deny)
            << -1 << false << -1;
        QTest::newRow("reason phrase of two words")
            << none << QByteArray() << QByteArray("RTSP/1.0 200 Fine Thanks\r\nContent-Length: " + QByteArray::number(deny.size())
                                                  + "\r\n\r\n" + deny) << -1 << false << -1;
        // What came with an unreadable reply is dropped with it, here the head of a reply that
        // would take the next replies in for its body.
        QTest::newRow("a broken reply holding a reply's head")
            << none << QByteArray()
            << QByteArray("RTSP/1.0 200 Fine Thanks\r\nCSeq: 0\r\n\r\nRTSP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n")
            << -1 << false << -1;
        QTest::newRow("endless header line") << none << QByteArray() << QByteArray("RTSP/1.0 200 OK\r\nX: " + QByteArray(30000, 'x'))
                                             << -1 << false << -1;
    }

    void answersToDescribe()
    {
        QFETCH(QString, describe);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, raw);
        QFETCH(int, splitGap);
        QFETCH(bool, silent);
        QFETCH(int, code);

        ScriptedReceiver::Script script;
        script.describe = describe;
        script.describeBody = body;
        script.describeRaw = raw;
        script.splitGapMs = splitGap;
        script.describeSilent = silent;
        script.audioDataPort = 6400;
        Cast cast(script);
        cast.start();

        if (code > 0) {
            QVERIFY(cast.recorder->waitForCode(code, 5000));
            QVERIFY(cast.stop() < 1000);
            QCOMPARE(cast.recorder->codes(), QList<int>{code});
            // A refusal comes 100 ms after the answer.
            QVERIFY(cast.recorder->msOf(code) >= 90);
            QCOMPARE(cast.methods(), QList<QByteArray>{"DESCRIBE"});
            QVERIFY(cast.senders.events().isEmpty());
            QCOMPARE(cast.recorder->count("success"), 0);
            return;
        }
        // The cast goes on: both SETUPs, then the heartbeat. No reply holds the session
        // longer than its time-out of 2000 ms.
        QVERIFY(cast.waitForRequests("OPTIONS", 1, 5000));
        QCOMPARE(cast.methods().mid(0, 3), (QList<QByteArray>{"DESCRIBE", "SETUP", "SETUP"}));
        QVERIFY(cast.receiver->requests()[3].ms - cast.receiver->requests()[0].ms < 3000);
        QCOMPARE(cast.recorder->count("success"), 1);
        QVERIFY2(cast.senders.events().contains("audio create 127.0.0.1 6400"), qPrintable(cast.senders.events().join(", ")));
        QVERIFY(cast.stop() < 3000);
        QVERIFY(cast.recorder->codes().isEmpty());
        QCOMPARE(cast.methods().last(), QByteArray("TEARDOWN"));
        QCOMPARE(cast.senders.alive(), 0);
    }

    // A whole session stopped by the user: every request byte for byte, the bodies, the
    // sequence numbers, the heartbeat's pace, the senders' order, and TEARDOWN last with a
    // body built anew.
    void runsAWholeSession()
    {
        QSettings(settingsFilePath(), QSettings::IniFormat).setValue("/other/room_screen_mouse_style", "1");
        ScriptedReceiver::Script script;
        script.audioDataPort = 6000;
        script.audioControlPort = 6001;
        Cast cast(script);
        cast.session->safeMode = true;
        cast.senders.video.connected = true;
        cast.start();

        QVERIFY(cast.waitForRequests("OPTIONS", 4, 8000));
        QSettings(settingsFilePath(), QSettings::IniFormat).setValue("/other/room_screen_mouse_style", "2");
        QVERIFY(cast.stop() < 2500);

        const QList<ScriptedReceiver::Request> requests = cast.receiver->requests();
        QVERIFY(requests.size() >= 7);
        QCOMPARE(requests[0].head, describeHead(0, false));
        QCOMPARE(requests[0].body, QByteArray());

        QCOMPARE(requests[1].head, head("SETUP", 1, requests[1].body.size()));
        QVERIFY(requests[1].body.startsWith("bplist00"));
        const QVariantMap video = firstStream(requests[1].body);
        QCOMPARE(video["type"].toInt(), 110);
        QCOMPARE(video["windowStream"], QVariant(true));
        QCOMPARE(video["mouse_style"].toInt(), 1);

        QCOMPARE(requests[2].head, head("SETUP", 2, requests[2].body.size()));
        QCOMPARE(fromBinaryPlist(requests[2].body),
                 QVariant(QVariantMap{{"streams", QVariantList{QVariantMap{{"type", 96}, {"audioFormat", 16777216}}}}}));

        const int last = requests.size() - 1;
        // One heartbeat a second: sent when more than 999 ms have passed since the previous
        // exchange ended.
        QList<qint64> gaps;
        for (int i = 3; i < last; ++i) {
            QCOMPARE(requests[i].head, head("OPTIONS", i, 0));
            if (i > 3)
                gaps << requests[i].ms - requests[i - 1].ms;
        }
        const QString pace = paceFault(gaps, 1000);
        QVERIFY2(pace.isEmpty(), qPrintable(pace));
        QCOMPARE(requests[last].head, head("TEARDOWN", last, requests[last].body.size()));
        const QVariantMap teardown = firstStream(requests[last].body);
        QCOMPARE(teardown["type"].toInt(), 110);
        QCOMPARE(teardown["mouse_style"].toInt(), 2);
        QCOMPARE(teardown.keys(), video.keys());

        // 0 once, although the video sender stays connected for the whole session.
        QCOMPARE(cast.recorder->codes(), QList<int>{0});
        QCOMPARE(cast.recorder->count("success"), 1);
        QCOMPARE(cast.recorder->count("screengrab"), 0);
        QCOMPARE(cast.senders.events(),
                 (QStringList{"video create 127.0.0.1 safe=1", "video start", "audio create 127.0.0.1 6000", "audio start",
                              "control create 127.0.0.1", "video silence", "audio silence", "control silence", "video stop",
                              "video delete", "audio stop", "audio delete", "control clearMouseSender", "control delete"}));
    }

    void runsWithoutSoundWhenNoDataPortIsNamed()
    {
        Cast cast{ScriptedReceiver::Script()};
        cast.start();
        QVERIFY(cast.waitForRequests("OPTIONS", 1, 5000));
        cast.stop();
        QCOMPARE(cast.senders.events(),
                 (QStringList{"video create 127.0.0.1 safe=0", "video start", "control create 127.0.0.1", "video silence",
                              "control silence", "video stop", "video delete", "control clearMouseSender", "control delete"}));
    }

    // The user's stop ends a session with TEARDOWN, a reconnect's too; a session that ends by
    // itself (its stream failed, the receiver closed) sends none, reconnect or not.
    void teardownFollowsTheUsersStop_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::addColumn<int>("failure"); // 0: the user stops
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<bool>("teardown");

        QTest::newRow("stopped by the user") << false << 0 << QList<int>{0} << true;
        QTest::newRow("a reconnect stopped by the user") << true << 0 << QList<int>{0} << true;
        QTest::newRow("a reconnect whose stream failed") << true << 303 << QList<int>{0, 303} << false;
        QTest::newRow("a reconnect whose receiver closed") << true << 302 << QList<int>{0, 302} << false;
    }

    void teardownFollowsTheUsersStop()
    {
        QFETCH(bool, reconnect);
        QFETCH(int, failure);
        QFETCH(QList<int>, codes);
        QFETCH(bool, teardown);

        ScriptedReceiver::Script script;
        if (failure == 302)
            script.closeAfterOptions = 2;
        Cast cast(script);
        cast.senders.video.connected = true;
        cast.session->setReconnect(reconnect);
        cast.start();
        QVERIFY(cast.waitForRequests("OPTIONS", 1, 5000));
        if (failure == 303)
            cast.senders.video.status = 303;
        if (failure != 0) {
            QVERIFY(cast.recorder->waitForCode(failure, 5000));
            QVERIFY(cast.recorder->waitForEnd(15000));
        }
        cast.stop();
        QCOMPARE(cast.receiver->requests()[0].head, describeHead(0, reconnect));
        QCOMPARE(cast.recorder->codes(), codes);
        QCOMPARE(cast.methods().contains("TEARDOWN"), teardown);
        if (teardown)
            QCOMPARE(cast.methods().last(), QByteArray("TEARDOWN"));
        QCOMPARE(cast.senders.alive(), 0);
    }

    // The video sender's failures end the session with its code; no TEARDOWN.
    void forwardsStreamFailures_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("frame send failed") << 303;
        QTest::newRow("stream not connected") << 304;
    }

    void forwardsStreamFailures()
    {
        QFETCH(int, code);

        Cast cast{ScriptedReceiver::Script()};
        cast.senders.video.connected = (code == 303);
        cast.start();
        QVERIFY(cast.waitForRequests("OPTIONS", 1, 5000));
        cast.senders.video.status = code;
        QVERIFY(cast.recorder->waitForCode(code, 3000));
        QVERIFY(cast.recorder->waitFor([&] { return cast.senders.alive() == 0; }, 3000));
        // The session has ended by itself: stopping it returns at once (well within any of
        // the session's time-outs, of a second and more).
        QVERIFY(cast.stop() < 500);
        QCOMPARE(cast.recorder->codes(), code == 303 ? (QList<int>{0, 303}) : QList<int>{304});
        // The end comes after every status.
        QCOMPARE(cast.recorder->reports().last().what, QStringLiteral("ended"));
        QVERIFY(!cast.methods().contains("TEARDOWN"));
        QVERIFY(cast.senders.events().endsWith("control delete"));
    }

    // Three failed heartbeats and then an answer start the count anew; the fourth failure
    // in a row ends the session with 302, without TEARDOWN.
    void endsAfterFourFailedHeartbeats()
    {
        ScriptedReceiver::Script script;
        script.optionsAnswers = {true, false, false, false, true};
        script.optionsDefault = false;
        Cast cast(script);
        cast.start();
        QVERIFY(cast.recorder->waitForCode(302, 25000));
        cast.stop();

        const QList<ScriptedReceiver::Request> requests = cast.receiver->requests();
        // OPTIONS 0 answered, 1-3 silent, 4 answered, 5-8 silent: the end after the 9th.
        QCOMPARE(cast.count("OPTIONS"), 9);
        QVERIFY(!cast.methods().contains("TEARDOWN"));
        QCOMPARE(cast.recorder->codes(), QList<int>{302});
        // A silent heartbeat waits 1000 ms for its reply, and the next goes out a second
        // after that; an answered one is followed after a second. The times are taken at
        // the receiver, where a late look at one request shortens the next gap a little.
        QList<qint64> afterAnswered, afterSilent;
        for (int i = 4; i < requests.size(); ++i) {
            const bool answered = (i - 1 == 3 || i - 1 == 7);
            (answered ? afterAnswered : afterSilent) << requests[i].ms - requests[i - 1].ms;
        }
        QString pace = paceFault(afterAnswered, 1000);
        QVERIFY2(pace.isEmpty(), qPrintable(pace));
        pace = paceFault(afterSilent, 2000);
        QVERIFY2(pace.isEmpty(), qPrintable(pace));
    }

    void endsWhenTheReceiverCloses()
    {
        ScriptedReceiver::Script script;
        script.closeAfterOptions = 2;
        Cast cast(script);
        cast.start();
        QVERIFY(cast.recorder->waitForCode(302, 6000));
        cast.stop();
        QCOMPARE(cast.recorder->codes(), QList<int>{302});
        QCOMPARE(cast.count("OPTIONS"), 2);
        QVERIFY(!cast.methods().contains("TEARDOWN"));
        QCOMPARE(cast.senders.alive(), 0);
    }

    void reportsAConnectionThatFails_data()
    {
        QTest::addColumn<QByteArray>("ip");
        QTest::newRow("nothing listening") << QByteArray("127.0.0.1");
        // Only an IPv4 address reaches the request lines: nothing is connected otherwise.
        QTest::newRow("host name") << QByteArray("localhost");
        QTest::newRow("line break in the address") << QByteArray("127.0.0.1\r\nX-Injected: 1");
        QTest::newRow("empty") << QByteArray();
    }

    void reportsAConnectionThatFails()
    {
        QFETCH(QByteArray, ip);

        Cast cast(closedPort(), ip.constData());
        cast.start();
        QVERIFY(cast.recorder->waitForCode(300, 8000));
        QVERIFY(cast.recorder->msOf(300) >= 90);
        QVERIFY(cast.stop() < 500);
        QCOMPARE(cast.recorder->codes(), QList<int>{300});
        QVERIFY(cast.senders.events().isEmpty());
        QCOMPARE(cast.recorder->count("success"), 0);
    }

    void pausesAndResumesTheSenders()
    {
        ScriptedReceiver::Script script;
        script.audioDataPort = 6100;
        Cast cast(script);
        QVERIFY(!cast.session->isMirrorPaused());
        cast.session->pauseMirror(); // nothing to pause yet
        cast.start();
        QVERIFY(cast.waitForRequests("OPTIONS", 1, 5000));
        cast.senders.clear();

        cast.session->pauseMirror();
        QVERIFY(cast.session->isMirrorPaused());
        cast.session->resumeMirror();
        QVERIFY(!cast.session->isMirrorPaused());
        QCOMPARE(cast.senders.events(), (QStringList{"video pause", "audio pause", "control setPaused 1",
                                                     "video resume", "audio resume", "control setPaused 0"}));
        cast.session->pauseMirror();
        cast.stop();
        QVERIFY(!cast.session->isMirrorPaused());
    }

    // The capture check waits for the video sender's first set-up and reports a failure
    // once, also when it comes late.
    void reportsAFailedCaptureOnce_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("later");
        QTest::addColumn<int>("reports");

        QTest::newRow("ready") << int(CastVideoSender::CaptureReady) << int(CastVideoSender::CaptureReady) << 0;
        QTest::newRow("failed") << int(CastVideoSender::CaptureFailed) << int(CastVideoSender::CaptureFailed) << 1;
        QTest::newRow("failed later") << int(CastVideoSender::CaptureUnknown) << int(CastVideoSender::CaptureFailed) << 1;
        QTest::newRow("ready later, then failed")
            << int(CastVideoSender::CaptureUnknown) << int(CastVideoSender::CaptureReady) << 0;
        QTest::newRow("never known") << int(CastVideoSender::CaptureUnknown) << int(CastVideoSender::CaptureUnknown) << 0;
    }

    void reportsAFailedCaptureOnce()
    {
        QFETCH(int, first);
        QFETCH(int, later);
        QFETCH(int, reports);

        Cast cast{ScriptedReceiver::Script()};
        cast.senders.video.capture = first;
        cast.start();
        QVERIFY(cast.recorder->waitFor([&] { return cast.recorder->count("success") == 1; }, 5000));
        // The session looks every 20 ms.
        QThread::msleep(300);
        cast.senders.video.capture = later;
        QThread::msleep(300);
        // Only the first outcome counts.
        if (later != CastVideoSender::CaptureUnknown)
            cast.senders.video.capture = later == CastVideoSender::CaptureReady ? CastVideoSender::CaptureFailed
                                                                                 : CastVideoSender::CaptureReady;
        QThread::msleep(300);
        cast.stop();
        QCOMPARE(cast.recorder->count("screengrab"), reports);
    }

    // A stop during the start ends it where it is. The senders that exist are silent by the
    // time stopRTSP() returns, whatever the worker is held up in (a sender's thread that is
    // not made, the sound server), and a resume does not wake them; nothing more of the start
    // is asked of the receiver and no sender starts after the stop; a wait for an answer ends
    // at once. Then TEARDOWN, the senders ended, no status.
    void aStopDuringTheStartStartsNothingMore_data()
    {
        QTest::addColumn<int>("describeDelayMs");
        QTest::addColumn<int>("setupDelayMs");
        // The sender operation held up; empty: the stop comes when stopAt has arrived.
        QTest::addColumn<QString>("held");
        QTest::addColumn<QByteArray>("stopAt");
        QTest::addColumn<QStringList>("silencedAtStop");
        QTest::addColumn<QList<QByteArray>>("methods");
        QTest::addColumn<QStringList>("events");

        const QString video = QStringLiteral("video create 127.0.0.1 safe=0");
        QTest::newRow("waiting for DESCRIBE's answer")
            << 1500 << 0 << QString() << QByteArray("DESCRIBE") << QStringList()
            << QList<QByteArray>{"DESCRIBE", "TEARDOWN"} << QStringList();
        QTest::newRow("waiting for the video SETUP's answer")
            << 0 << 1500 << QString() << QByteArray("SETUP") << QStringList()
            << QList<QByteArray>{"DESCRIBE", "SETUP", "TEARDOWN"} << QStringList();
        QTest::newRow("the video sender's thread held up")
            << 0 << 0 << QStringLiteral("video start") << QByteArray() << QStringList{"video silence"}
            << QList<QByteArray>{"DESCRIBE", "SETUP", "TEARDOWN"}
            << QStringList{video, "video start", "video silence", "video stop", "video delete"};
        // The stop comes while the audio stream is being made: it is deleted unstarted.
        QTest::newRow("the sound server holding the audio stream's making")
            << 0 << 0 << QStringLiteral("audio create 127.0.0.1 6200") << QByteArray() << QStringList{"video silence"}
            << QList<QByteArray>{"DESCRIBE", "SETUP", "SETUP", "TEARDOWN"}
            << QStringList{video, "video start", "audio create 127.0.0.1 6200", "video silence", "audio delete",
                           "video stop", "video delete"};
        QTest::newRow("the sound server holding the audio start")
            << 0 << 0 << QStringLiteral("audio start") << QByteArray() << QStringList{"video silence", "audio silence"}
            << QList<QByteArray>{"DESCRIBE", "SETUP", "SETUP", "TEARDOWN"}
            << QStringList{video, "video start", "audio create 127.0.0.1 6200", "audio start", "video silence",
                           "audio silence", "video stop", "video delete", "audio stop", "audio delete"};
    }

    void aStopDuringTheStartStartsNothingMore()
    {
        QFETCH(int, describeDelayMs);
        QFETCH(int, setupDelayMs);
        QFETCH(QString, held);
        QFETCH(QByteArray, stopAt);
        QFETCH(QStringList, silencedAtStop);
        QFETCH(QList<QByteArray>, methods);
        QFETCH(QStringList, events);

        ScriptedReceiver::Script script;
        script.describeDelayMs = describeDelayMs;
        script.setupDelayMs = setupDelayMs;
        script.audioDataPort = 6200;
        Cast cast(script);
        if (!held.isEmpty())
            cast.senders.holdAt(held);
        cast.start();
        if (held.isEmpty())
            QVERIFY(cast.waitForRequests(stopAt, 1, 5000));
        else
            QVERIFY(cast.senders.waitUntilHeld(5000));
        cast.session->stopRTSP();
        const QStringList atStop = cast.senders.events();
        cast.session->resumeMirror();
        cast.senders.release();
        QVERIFY(cast.recorder->waitForEnd(15000));
        cast.settle();

        for (const QString& silenced : silencedAtStop)
            QVERIFY2(atStop.contains(silenced), qPrintable(atStop.join(", ")));
        QCOMPARE(cast.methods(), methods);
        QCOMPARE(cast.senders.events(), events);
        QCOMPARE(cast.senders.alive(), 0);
        QVERIFY(cast.recorder->codes().isEmpty());
        QCOMPARE(cast.recorder->count("success"), 0);
        if (held.isEmpty()) {
            // TEARDOWN did not wait for the answer, due 1500 ms after the request.
            const QList<ScriptedReceiver::Request> requests = cast.receiver->requests();
            const qint64 gap = requests.last().ms - requests[methods.indexOf(stopAt)].ms;
            QVERIFY2(gap < 1000, qPrintable(QString::number(gap)));
        }
    }

    // A stream that fails as the stop silences it (its connection shut down under a write)
    // does not make the user's stop a failed stream: TEARDOWN all the same, and no status.
    void aStreamFailingAsItIsSilencedStillEndsWithTeardown()
    {
        Cast cast{ScriptedReceiver::Script()};
        cast.senders.video.connected = true;
        cast.senders.video.statusWhenSilenced = 303;
        cast.start();
        QVERIFY(cast.waitForRequests("OPTIONS", 1, 5000));
        cast.stop();
        QCOMPARE(cast.methods().last(), QByteArray("TEARDOWN"));
        QCOMPARE(cast.recorder->codes(), QList<int>{0});
    }

    // Each reply is taken for the request it answers, whenever it comes: by its CSeq from a
    // receiver that echoes it, in order (the oldest owed request's answer) from one that has
    // shown it numbers its own way (no CSeq, one that cannot be read, a number of its own), and
    // dropped (and logged) when it answers nothing. DESCRIBE's answer is DESCRIBE's while it is
    // owed, whatever its number, and a DESCRIBE whose wait is over takes no reply but its answer.
    // A receiver that answers one request at a time holds the later replies behind a late one.
    // A refusal that comes after DESCRIBE's 2 s wait ends the session with its status: no
    // sender ever starts when it comes during the start, the senders go silent as it comes
    // during the cast, and nothing is sent after it, TEARDOWN included. A late allow changes
    // nothing, not even when it comes in the audio SETUP's wait, and the sound goes to the port
    // the audio SETUP's answer names.
    void replyStories_data()
    {
        QTest::addColumn<ScriptedReceiver::Script>("script");
        QTest::addColumn<QList<int>>("codes");
        // The sound's port; -1: no sender at all.
        QTest::addColumn<int>("audioPort");
        // A line the session must have logged; empty: none looked for.
        QTest::addColumn<QString>("logged");

        const QByteArray stray = toBinaryPlist(QVariantMap{{"streams", QVariantList{QVariantMap{{"type", 96}, {"dataPort", 7777}}}}});
        auto strayReply = [&](const QByteArray& cseq) {
            return "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nContent-Length: " + QByteArray::number(stray.size())
                   + "\r\n\r\n" + stray;
        };
        // Every story's receiver names the sound's port 6300.
        auto story = [](const std::function<void(ScriptedReceiver::Script&)>& tell) {
            ScriptedReceiver::Script script;
            script.audioDataPort = 6300;
            tell(script);
            return script;
        };
        auto late = [&](const char* describe, int delayMs, const QByteArray& cseqLines = "CSeq: {n}\r\n") {
            return story([=](ScriptedReceiver::Script& s) {
                s.describe = describe;
                s.describeDelayMs = delayMs;
                s.inOrder = true;
                s.cseqLines = cseqLines;
            });
        };
        auto numbered = [&](const char* describe, const QByteArray& cseqLines) {
            return story([=](ScriptedReceiver::Script& s) {
                s.describe = describe;
                s.cseqLines = cseqLines;
            });
        };
        const QList<int> refused{209};
        const QList<int> cast{0};
        const QString inOrder = QStringLiteral("numbers its replies its own way");
        const QString neverMade = QStringLiteral("a reply to a request never made is dropped");
        const QString sentAgain = QStringLiteral("a reply sent again is dropped");

        QTest::newRow("deny 2.5 s late") << late("deny", 2500) << refused << -1 << QString();
        QTest::newRow("another refusal 2.5 s late") << late("busy", 2500) << QList<int>{305} << -1 << QString();
        QTest::newRow("deny 2.5 s late, no CSeq") << late("deny", 2500, "") << refused << -1 << QString();
        QTest::newRow("deny while the cast runs") << story([](ScriptedReceiver::Script& s) {
            s.describe = "deny";
            s.describeDelayMs = 100;
            s.describeAfterOptions = 2;
        }) << QList<int>{0, 209} << 6300 << QString();
        // Read whole, though its pieces come in different passes of the session's loop.
        QTest::newRow("deny while the cast runs, its body 300 ms after its head") << story([](ScriptedReceiver::Script& s) {
            s.describe = "deny";
            s.describeDelayMs = 100;
            s.describeAfterOptions = 2;
            s.splitGapMs = 300;
        }) << QList<int>{0, 209} << 6300 << QString();
        QTest::newRow("allow 3 s late") << late("allow", 3000) << cast << 6300 << QString();
        QTest::newRow("allow 3 s late, no CSeq") << late("allow", 3000, "") << cast << 6300 << QString();
        // DESCRIBE's answer, the video SETUP's and the audio SETUP's all come in the audio
        // SETUP's wait: the first is DESCRIBE's late allow, not the audio SETUP's answer.
        QTest::newRow("allow 4.5 s late, in the audio SETUP's wait") << late("allow", 4500) << cast << 6300 << QString();
        QTest::newRow("allow 4.5 s late, in the audio SETUP's wait, no CSeq")
            << late("allow", 4500, "") << cast << 6300 << QString();

        // Receivers that number their replies their own way are read in order.
        QTest::newRow("CSeq one more than the request's") << numbered("allow", "CSeq: {n+1}\r\n") << cast << 6300 << inOrder;
        QTest::newRow("CSeq always 0") << numbered("allow", "CSeq: 0\r\n") << cast << 6300 << inOrder;
        QTest::newRow("deny, CSeq no number") << numbered("deny", "CSeq: abc\r\n") << refused << -1 << inOrder;
        QTest::newRow("deny, two CSeq that disagree")
            << numbered("deny", "CSeq: {n}\r\nCSeq: {n+1}\r\n") << refused << -1 << inOrder;
        // Its key makes it DESCRIBE's answer, whatever its number; it shows nothing of the
        // numbering (another reply may carry the key).
        QTest::newRow("deny, CSeq one more than the request's")
            << numbered("deny", "CSeq: {n+1}\r\n") << refused << -1 << QString();
        // DESCRIBE's late answer bears the video SETUP's number, owed then: still a refusal.
        QTest::newRow("deny 2.5 s late, CSeq one more than the request's")
            << late("deny", 2500, "CSeq: {n+1}\r\n") << refused << -1 << inOrder;
        // Nothing ever answers DESCRIBE: each later reply is its own request's, not the one's
        // before it, so the sound gets the audio SETUP's port.
        const auto unanswered = [&](const QByteArray& cseqLines) {
            return story([=](ScriptedReceiver::Script& s) {
                s.describeSilent = true;
                s.cseqLines = cseqLines;
            });
        };
        QTest::newRow("DESCRIBE never answered, no CSeq") << unanswered("") << cast << 6300 << QString();
        QTest::newRow("DESCRIBE never answered, CSeq one more than the request's")
            << unanswered("CSeq: {n+1}\r\n") << cast << 6300 << inOrder;

        // A receiver that never answers DESCRIBE and numbers its replies one less than the
        // request's, or always 0: a reply naming DESCRIBE's number holds no answer to it, and is
        // the video SETUP's.
        QTest::newRow("DESCRIBE never answered, CSeq one less than the request's")
            << unanswered("CSeq: {n-1}\r\n") << cast << 6300 << inOrder;
        QTest::newRow("DESCRIBE never answered, CSeq always 0") << unanswered("CSeq: 0\r\n") << cast << 6300 << inOrder;

        // Other replies that also carry "allow_deny_key" are their own requests' answers.
        QTest::newRow("the audio SETUP's reply carries allow_deny_key") << story([](ScriptedReceiver::Script& s) {
            s.audioSetupKeyed = true;
        }) << cast << 6300 << QString();
        QTest::newRow("the video SETUP's reply carries allow_deny_key") << story([](ScriptedReceiver::Script& s) {
            s.videoSetupKeyed = true;
        }) << cast << 6300 << QString();
        QTest::newRow("every reply carries allow_deny_key") << story([](ScriptedReceiver::Script& s) {
            s.videoSetupKeyed = s.audioSetupKeyed = s.optionsKeyed = true;
        }) << cast << 6300 << QString();
        // A receiver that numbers one more, answering one request at a time, a SETUP late: its
        // late reply bears the number of the request sent when the wait ended, and is still the
        // SETUP's.
        QTest::newRow("CSeq one more, the audio SETUP answered 2.5 s late") << story([](ScriptedReceiver::Script& s) {
            s.cseqLines = "CSeq: {n+1}\r\n";
            s.inOrder = true;
            s.audioSetupDelayMs = 2500;
        }) << cast << 6300 << inOrder;
        QTest::newRow("CSeq one more, the video SETUP answered 2.5 s late") << story([](ScriptedReceiver::Script& s) {
            s.cseqLines = "CSeq: {n+1}\r\n";
            s.inOrder = true;
            s.setupDelayMs = 2500;
            s.audioSetupDelayMs = 0;
        }) << cast << 6300 << inOrder;

        // A receiver that echoes: a reply the session owes nothing for, sent again or to a
        // request never made, answers nothing, whatever is owed when it comes; another reply to
        // a number answered before, or one whose CSeq is no number, shows the receiver does not
        // echo, and is read in order.
        QTest::newRow("a reply to a request never made, nothing owed") << story([&](ScriptedReceiver::Script& s) {
            s.afterVideoReply = strayReply("77");
        }) << cast << 6300 << neverMade;
        QTest::newRow("DESCRIBE answered twice") << story([](ScriptedReceiver::Script& s) {
            s.describeTwice = true;
        }) << cast << 6300 << sentAgain;
        QTest::newRow("a reply to a request never made, the audio SETUP owed") << story([&](ScriptedReceiver::Script& s) {
            s.beforeAudioReply = strayReply("77");
        }) << cast << 6300 << neverMade;
        QTest::newRow("a second reply to an answered request, the audio SETUP owed") << story([&](ScriptedReceiver::Script& s) {
            s.beforeAudioReply = strayReply("1");
        }) << cast << 7777 << inOrder;
        QTest::newRow("a reply whose CSeq is no number, the audio SETUP owed") << story([&](ScriptedReceiver::Script& s) {
            s.beforeAudioReply = strayReply("two");
        }) << cast << 7777 << inOrder;

        // What a reply says first: a SETUP reply that names its stream's type answers that
        // SETUP, out of order, keyed or numbered its own way, and a refusal acts wherever it
        // comes. The receiver answers the audio SETUP at once and the video SETUP after its
        // wait, with "allow_deny_key", and DESCRIBE 5 s late.
        auto outOfOrder = [&](const char* describe, const std::function<void(ScriptedReceiver::Script&)>& tell) {
            return story([=](ScriptedReceiver::Script& s) {
                s.describe = describe;
                s.describeDelayMs = 5000;
                s.setupDelayMs = 2500;
                s.audioSetupDelayMs = 0;
                tell(s);
            });
        };
        const QList<int> castThenRefused{0, 209};
        QTest::newRow("out of order, the video SETUP's reply keyed, deny 5 s late")
            << outOfOrder("deny", [](ScriptedReceiver::Script& s) { s.videoSetupKeyed = true; })
            << castThenRefused << 6300 << QString();
        QTest::newRow("out of order, the OPTIONS replies keyed, deny 5 s late")
            << outOfOrder("deny", [](ScriptedReceiver::Script& s) { s.optionsKeyed = true; })
            << castThenRefused << 6300 << QString();
        QTest::newRow("out of order, numbered one more, the video SETUP's reply keyed, deny 5 s late")
            << outOfOrder("deny", [](ScriptedReceiver::Script& s) {
                   s.videoSetupKeyed = true;
                   s.cseqLines = "CSeq: {n+1}\r\n";
               }) << castThenRefused << 6300 << inOrder;
        QTest::newRow("out of order, the video SETUP's reply keyed, allowed 5 s late")
            << outOfOrder("allow", [](ScriptedReceiver::Script& s) { s.videoSetupKeyed = true; })
            << cast << 6300 << QString();
        auto everySetupKeyed = [&](const QByteArray& cseqLines) {
            return story([=](ScriptedReceiver::Script& s) {
                s.describeDelayMs = 5000;
                s.videoSetupKeyed = s.audioSetupKeyed = true;
                s.cseqLines = cseqLines;
            });
        };
        QTest::newRow("every SETUP reply keyed, allowed 5 s late") << everySetupKeyed("CSeq: {n}\r\n") << cast << 6300 << QString();
        QTest::newRow("every SETUP reply keyed, allowed 5 s late, numbered one more")
            << everySetupKeyed("CSeq: {n+1}\r\n") << cast << 6300 << inOrder;
    }

    void replyStories()
    {
        QFETCH(ScriptedReceiver::Script, script);
        QFETCH(QList<int>, codes);
        QFETCH(int, audioPort);
        QFETCH(QString, logged);

        log.clear();
        Cast cast(script);
        cast.senders.video.connected = true;
        cast.start();

        const int refusal = codes.last();
        if (refusal != 0) {
            // The session ends by itself.
            QVERIFY(cast.recorder->waitForCode(refusal, 15000));
            QVERIFY(cast.recorder->waitForEnd(15000));
        } else {
            QVERIFY(cast.waitForRequests("OPTIONS", 2, 10000));
        }
        cast.stop();

        const QStringList events = cast.senders.events();
        QCOMPARE(cast.recorder->codes(), codes);
        if (audioPort < 0)
            QVERIFY2(events.isEmpty(), qPrintable(events.join(", ")));
        else
            QVERIFY2(events.contains(QStringLiteral("audio create 127.0.0.1 %1").arg(audioPort)), qPrintable(events.join(", ")));
        QVERIFY2(events.filter("audio create").size() <= 1, qPrintable(events.join(", ")));
        QCOMPARE(cast.senders.alive(), 0);
        if (!logged.isEmpty())
            QVERIFY(log.waitFor(logged, 1));
        if (refusal == 0) {
            QCOMPARE(cast.methods().last(), QByteArray("TEARDOWN"));
            return;
        }
        QVERIFY(!cast.methods().contains("TEARDOWN"));
        // Nothing after the refusal: the receiver had every request before it sent it.
        const qint64 refusedAt = cast.receiver->repliedAt("DESCRIBE");
        QVERIFY(refusedAt > 0);
        for (const ScriptedReceiver::Request& request : cast.receiver->requests())
            QVERIFY2(request.at <= refusedAt, request.method.constData());
        if (audioPort > 0) {
            // Within a pass of the session's loop (20 ms), not at the next heartbeat's (up to a
            // second): the bound leaves a busy machine room, and the heartbeat comes 900 ms
            // after the refusal.
            const qint64 silencedAt = cast.senders.timeOf(QStringLiteral("video silence"));
            QVERIFY2(silencedAt >= 0, "the senders were never silenced");
            const qint64 silenced = silencedAt - refusedAt;
            QVERIFY2(silenced >= 0 && silenced < 500, qPrintable(QString::number(silenced)));
            QVERIFY(cast.senders.timeOf(QStringLiteral("audio silence")) >= 0);
        }
    }

    // A refusal acts the moment it comes, whatever the session's worker is held in: DESCRIBE
    // refused 4 s late, both SETUPs answered meanwhile, while the worker is held in the video
    // sender's start or in the sound server's start of the audio stream. Its status reaches the
    // owner and the senders that exist are silent while the worker is still held, whether the
    // receiver echoes the CSeq or numbers one more (the refusal then bears the video SETUP's
    // number); once the worker goes on, it makes and starts nothing more (no reverse control,
    // which would connect) and sends nothing, TEARDOWN included.
    void aRefusalActsWhileTheWorkerIsHeld_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QByteArray>("cseqLines");
        QTest::addColumn<QStringList>("silenced");

        const QByteArray echoed = "CSeq: {n}\r\n";
        const QByteArray oneMore = "CSeq: {n+1}\r\n";
        const QStringList both{"video silence", "audio silence"};
        const QStringList video{"video silence"};
        QTest::newRow("in the sound server, CSeq echoed") << QStringLiteral("audio start") << echoed << both;
        QTest::newRow("in the sound server, CSeq one more") << QStringLiteral("audio start") << oneMore << both;
        QTest::newRow("in the video sender's start, CSeq echoed") << QStringLiteral("video start") << echoed << video;
        QTest::newRow("in the video sender's start, CSeq one more") << QStringLiteral("video start") << oneMore << video;
    }

    void aRefusalActsWhileTheWorkerIsHeld()
    {
        QFETCH(QString, held);
        QFETCH(QByteArray, cseqLines);
        QFETCH(QStringList, silenced);

        ScriptedReceiver::Script script;
        script.describe = QStringLiteral("deny");
        script.describeDelayMs = 4000;
        script.cseqLines = cseqLines;
        script.audioDataPort = 6300;
        Cast cast(script);
        cast.senders.holdAt(held);
        cast.start();
        QVERIFY(cast.senders.waitUntilHeld(10000));
        const bool refusedWhileHeld = cast.recorder->waitForCode(209, 15000);
        const QStringList atRefusal = cast.senders.events();
        cast.senders.release();
        QVERIFY(cast.recorder->waitForEnd(15000));
        cast.settle();

        QVERIFY2(refusedWhileHeld, "no status while the worker was held");
        for (const QString& event : silenced)
            QVERIFY2(atRefusal.contains(event), qPrintable(atRefusal.join(", ")));
        QCOMPARE(cast.recorder->codes(), QList<int>{209});
        const QStringList events = cast.senders.events();
        const QStringList afterwards = events.mid(atRefusal.size());
        QVERIFY2(afterwards.filter(QRegularExpression("create|start|resume")).isEmpty(), qPrintable(events.join(", ")));
        QVERIFY2(events.filter("control create").isEmpty(), qPrintable(events.join(", ")));
        QCOMPARE(cast.senders.alive(), 0);
        QVERIFY(!cast.methods().contains("TEARDOWN"));
        const qint64 refusedAt = cast.receiver->repliedAt("DESCRIBE");
        for (const ScriptedReceiver::Request& request : cast.receiver->requests())
            QVERIFY2(request.at <= refusedAt, request.method.constData());
    }

    // A refusal sent while the session is held at a moment that matters, read by the
    // connection's thread there: one final status at the most, whichever thread reports first,
    // and none after the user's stop. Held in the worker's finding the stream connected, the
    // refusal's status comes first and the stream's 0 is not reported after it; held in the
    // video sender's stop, a session that failed by itself (303) reports nothing after that
    // failure, and one the user stopped reports nothing at all (no refusal notice for a cast
    // the user ended).
    void aRefusalWhileTheSessionIsHeld_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<int>("streamStatus");
        QTest::addColumn<bool>("userStops");
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("the stream found up after the refusal") << QStringLiteral("video connected") << 0 << false
                                                               << QList<int>{209};
        QTest::newRow("the stream failed before the refusal") << QStringLiteral("video stop") << 303 << false
                                                              << QList<int>{303};
        QTest::newRow("the user stopped before the refusal") << QStringLiteral("video stop") << 0 << true
                                                             << QList<int>{0};
    }

    void aRefusalWhileTheSessionIsHeld()
    {
        QFETCH(QString, held);
        QFETCH(int, streamStatus);
        QFETCH(bool, userStops);
        QFETCH(QList<int>, codes);

        ScriptedReceiver::Script script;
        script.audioDataPort = 6300;
        Cast cast(script);
        cast.senders.video.connected = true;
        cast.senders.video.noteConnected = held == QLatin1String("video connected");
        cast.senders.video.status = streamStatus;
        cast.senders.holdAt(held);
        log.clear();
        cast.start();
        if (userStops) {
            QVERIFY(cast.recorder->waitForCode(0, 10000));
            cast.session->stopRTSP();
        }
        QVERIFY(cast.senders.waitUntilHeld(10000));
        QVERIFY(cast.receiver->push(refusalReply(0)));
        const bool read = log.waitFor(QStringLiteral("refused the cast"), 1, 10000);
        cast.senders.release();
        QVERIFY(cast.recorder->waitForEnd(15000));
        QVERIFY2(read, "the refusal was not read");
        QCOMPARE(cast.recorder->codes(), codes);
    }

    // A heartbeat counts as answered when anything comes from the receiver after it went out,
    // in whichever wait or pass it is read: a receiver that answers every heartbeat 1.5 s
    // late, after the heartbeat's 1 s wait, keeps the cast. (Four in a row with nothing at all
    // end it: endsAfterFourFailedHeartbeats.)
    void aHeartbeatAnsweredLateKeepsTheCast()
    {
        ScriptedReceiver::Script script;
        script.optionsDelayMs = 1500;
        Cast cast(script);
        cast.start();
        // A heartbeat every 2 s (its 1 s wait, then a second): the fourth failure in a row
        // would end the cast before the fifth heartbeat.
        QVERIFY(cast.receiver->waitFor(
            [&] { return cast.count("OPTIONS") >= 5 || !cast.recorder->codes().isEmpty(); }, 30000));
        cast.stop();
        QVERIFY(cast.recorder->codes().isEmpty());
        QVERIFY(cast.count("OPTIONS") >= 5);
        QCOMPARE(cast.methods().last(), QByteArray("TEARDOWN"));
    }

    // Three heartbeats with nothing at all from the receiver, then, in the fourth one's wait,
    // the late reply to an earlier one: anything from the receiver after a heartbeat went out
    // answers it, so the fourth is answered and the count starts anew (not the cast's end on
    // the fourth); four more with nothing at all end the cast.
    void aLateReplyInTheFourthWaitAnswersIt()
    {
        ScriptedReceiver::Script script;
        script.optionsAnswers = {true};
        script.optionsDefault = false;
        script.optionsHeld = 1;
        script.optionsHeldUntil = 4;
        Cast cast(script);
        cast.start();
        QVERIFY(cast.recorder->waitForCode(302, 30000));
        cast.stop();
        QCOMPARE(cast.recorder->codes(), QList<int>{302});
        // OPTIONS 0 answered; 1 (its reply held), 2 and 3 silent; 4 answered by 1's reply in
        // its wait; 5 to 8 silent: the end after the ninth.
        QCOMPARE(cast.count("OPTIONS"), 9);
    }

    // An audio SETUP answered after its 2 s wait starts the sound with the port its answer
    // names, once, from the session loop while the cast runs: paused when the user paused the
    // cast meanwhile. An answer that comes as the user stops the cast (here read by the close,
    // the worker held up in the start's last step while it came) starts nothing.
    void aLateAudioSetupStartsTheSound_data()
    {
        QTest::addColumn<QString>("meanwhile"); // "pause", "stop" or none
        QTest::addColumn<QStringList>("sound");

        const QStringList started{"audio create 127.0.0.1 6300", "audio start"};
        QTest::newRow("answered 2.5 s late") << QString() << started;
        QTest::newRow("answered 2.5 s late to a paused cast") << QStringLiteral("pause") << (started + QStringList{"audio pause"});
        QTest::newRow("answered 2.5 s late as the cast stops") << QStringLiteral("stop") << QStringList();
    }

    void aLateAudioSetupStartsTheSound()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, sound);

        log.clear();
        ScriptedReceiver::Script script;
        script.audioDataPort = 6300;
        script.audioSetupDelayMs = 2500;
        Cast cast(script);
        const QString lastStep = QStringLiteral("control create 127.0.0.1");
        if (meanwhile == "stop")
            cast.senders.holdAt(lastStep);
        cast.start();
        // The start is over (its audio SETUP's wait with it) once the reverse control is made.
        QVERIFY(waitUntil([&] { return cast.senders.events().contains(lastStep); }, 10000));
        QVERIFY(cast.senders.events().filter("audio").isEmpty());
        if (meanwhile == "stop") {
            QVERIFY(waitUntil([&] { return cast.receiver->replies().size() == 3; }, 10000));
            cast.session->stopRTSP();
            cast.senders.release();
            QVERIFY(cast.recorder->waitForEnd(15000));
            cast.settle();
        } else {
            if (meanwhile == "pause")
                cast.session->pauseMirror();
            QVERIFY(waitUntil([&] { return cast.senders.events().contains("audio start"); }, 10000));
            QVERIFY(cast.waitForRequests("OPTIONS", 3, 10000));
            cast.stop();
        }
        QVERIFY(log.waitFor(QStringLiteral("the audio SETUP was answered after its wait, data port 6300"), 1));
        const QStringList events = cast.senders.events();
        QCOMPARE(events.filter(QRegularExpression("^audio ")).filter(QRegularExpression("create|start|pause|delete")),
                 sound.isEmpty() ? sound : sound + QStringList{"audio delete"});
        QCOMPARE(cast.senders.alive(), 0);
        QVERIFY(cast.recorder->codes().isEmpty());
        QCOMPARE(cast.methods().last(), QByteArray("TEARDOWN"));
    }

    // A reply that names a sound port but no stream type, coming in the audio SETUP's wait from a
    // receiver that has shown it numbers its own way (its CSeq is no number), is read in order as
    // the audio SETUP's answer, and the sound starts at its port; the audio SETUP's own answer,
    // which names the sound's type, comes once that sound has started: the sound moves to the
    // port it names, the first sender stopped before the second is made.
    void theSoundMovesToThePortTheAudioSetupsOwnAnswerNames()
    {
        log.clear();
        ScriptedReceiver::Script script;
        // The receiver's own answer is the test's to send.
        script.audioSetupDelayMs = 600000;
        Cast cast(script);
        cast.start();
        QVERIFY(cast.waitForRequests("SETUP", 2, 15000));
        auto reply = [](const QByteArray& cseq, const QVariantMap& stream) {
            const QByteArray body = toBinaryPlist(QVariantMap{{"streams", QVariantList{stream}}});
            return "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nContent-Length: " + QByteArray::number(body.size())
                   + "\r\n\r\n" + body;
        };
        QVERIFY(cast.receiver->push(reply("two", {{"dataPort", 7777}})));
        QVERIFY(waitUntil([&] { return cast.senders.events().contains("audio start"); }, 10000));
        QVERIFY(cast.receiver->push(reply("2", {{"type", 96}, {"dataPort", 6300}})));
        QVERIFY(waitUntil([&] { return cast.senders.events().contains("audio create 127.0.0.1 6300"); }, 10000));
        cast.stop();
        QVERIFY(log.waitFor(QStringLiteral("the sound moves from port 7777 to 6300"), 1));
        const QStringList sound = cast.senders.events().filter(QRegularExpression("^audio (create|start|stop|delete)"));
        QCOMPARE(sound, (QStringList{"audio create 127.0.0.1 7777", "audio start", "audio stop", "audio delete",
                                     "audio create 127.0.0.1 6300", "audio start", "audio stop", "audio delete"}));
        QCOMPARE(cast.senders.alive(), 0);
    }

    // The close waits for the replies still owed, each as long as the session would have, but
    // for three at the most: a receiver that answers nothing and never closes (its system
    // takes the connection, it never reads it) holds the end of the session 7 s (1 s and 2 s
    // for each of three), not 2 s for each of the seven requests it left unanswered, nor for
    // ever.
    void theCloseWaitsForOwedRepliesWithinABound()
    {
        FrozenReceiver frozen;
        Cast cast(frozen.number());
        cast.start();
        // DESCRIBE, two SETUPs and four heartbeats, none answered: the fourth failure ends it.
        QVERIFY(cast.recorder->waitForCode(302, 30000));
        const qint64 failed = cast.recorder->msOf(302);
        const bool ended = cast.recorder->waitForEnd(30000);
        // A close that waits on would hold the session's deletion too: the connection goes.
        if (!ended)
            frozen.close();
        QVERIFY(ended);
        const qint64 took = cast.recorder->reports().last().ms - failed;
        qInfo("the session ended %lld ms after its failure", took);
        QCOMPARE(cast.recorder->codes(), QList<int>{302});
        QCOMPARE(cast.senders.alive(), 0);
        // 7 s, with 2 s of room for a busy machine; 15 s without the bound of three.
        QVERIFY2(took >= 6500 && took < 9000, qPrintable(QString::number(took)));
    }

    // A stop while the connection is still being made (the receiver's backlog is full, so
    // its SYN goes unanswered) ends the session at once, with nothing to report, rather
    // than after the connection's 6000 ms.
    void aStopWhileConnectingEndsAtOnce()
    {
        UnansweredPort port;
        Cast cast(port.number());
        cast.start();
        QThread::msleep(300);
        QVERIFY(cast.recorder->codes().isEmpty());
        const qint64 took = cast.stop();
        QVERIFY2(took < 3000, qPrintable(QString::number(took)));
        QVERIFY(cast.recorder->codes().isEmpty());
        QVERIFY(cast.senders.events().isEmpty());
    }

    // Bytes of the receiver that the session has not read when it closes (an answer to
    // the TEARDOWN's head, or anything it sent unasked) must not turn the close into a
    // reset, which would throw away what the receiver has not read yet: the receiver gets
    // the whole TEARDOWN body, then an orderly end.
    void closeLetsTheWholeTeardownThrough_data()
    {
        QTest::addColumn<bool>("answerTeardownHead");
        QTest::addColumn<QByteArray>("afterOptions");
        QTest::newRow("TEARDOWN answered at its head") << true << QByteArray();
        QTest::newRow("unread bytes after a heartbeat") << false << QByteArray("RTSP/1.0 200 All Fine\r\nCSeq: 9\r\n\r\n");
    }

    void closeLetsTheWholeTeardownThrough()
    {
        QFETCH(bool, answerTeardownHead);
        QFETCH(QByteArray, afterOptions);
        ScriptedReceiver::Script script;
        script.answerTeardownHead = answerTeardownHead;
        script.afterOptions = afterOptions;
        Cast cast(script);
        cast.start();
        QVERIFY(cast.waitForRequests("OPTIONS", 1, 5000));
        QThread::msleep(300);
        cast.stop();
        QVERIFY(cast.receiver->waitFor([&] { return cast.receiver->closedConnections() == 1; }, 3000));
        const QList<ScriptedReceiver::Request> requests = cast.receiver->requests();
        QCOMPARE(requests.last().method, QByteArray("TEARDOWN"));
        QVERIFY(!requests.last().body.isEmpty());
        QCOMPARE(cast.receiver->resetConnections(), 0);
    }

    // Deleting a session that still runs stops it first.
    void deletingARunningSessionStopsIt()
    {
        Cast cast{ScriptedReceiver::Script()};
        cast.start();
        QVERIFY(cast.waitForRequests("OPTIONS", 1, 5000));
        cast.session.reset();
        cast.settle();
        QCOMPARE(cast.senders.alive(), 0);
        QCOMPARE(cast.methods().last(), QByteArray("TEARDOWN"));
    }

    // A worker thread that the system cannot make (QThread refuses to start one with a stack
    // below the system's least) ends the session as a connection that fails does: its status,
    // then ended(), on this thread once startRTSP() has returned, nothing sent, the object
    // still here to be stopped and deleted at once. The next session on this thread runs.
    void aWorkerThreadThatCannotStartEndsTheSession()
    {
        Cast failed(ScriptedReceiver::Script(), "127.0.0.1", [] {
            auto* thread = new QThread;
            thread->setStackSize(1);
            return thread;
        });
        failed.start();
        QVERIFY(failed.recorder->reports().isEmpty());
        QVERIFY(failed.recorder->waitForEnd(5000));
        const QList<SessionRecorder::Report> reports = failed.recorder->reports();
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0].what, QStringLiteral("status"));
        QCOMPARE(reports[0].code, 300);
        QCOMPARE(reports[1].what, QStringLiteral("ended"));
        QCOMPARE(failed.session->thread(), QThread::currentThread());
        QVERIFY(failed.stop() < 500);
        QElapsedTimer deleting;
        deleting.start();
        failed.session.reset();
        QVERIFY(deleting.elapsed() < 500);
        QCOMPARE(failed.receiver->connections(), 0);
        QVERIFY(failed.senders.events().isEmpty());

        Cast next{ScriptedReceiver::Script()};
        next.start();
        QVERIFY(next.waitForRequests("OPTIONS", 1, 5000));
        next.stop();
        QCOMPARE(next.recorder->count("ended"), 1);
        QCOMPARE(next.methods().last(), QByteArray("TEARDOWN"));
    }

    // The session's worker runs, but the thread that would read the receiver cannot be made: a
    // session that could not hear a refusal does not cast. It fails as a connection that
    // cannot be made (300), nothing sent, no sender made.
    void aConnectionWhoseReaderCannotStartFailsAsAConnection()
    {
        std::atomic<int> made{0};
        Cast failed(ScriptedReceiver::Script(), "127.0.0.1", [&made] {
            auto* thread = new QThread;
            if (++made == 2)
                thread->setStackSize(1);
            return thread;
        });
        failed.start();
        QVERIFY(failed.recorder->waitForEnd(15000));
        failed.settle();
        QCOMPARE(made.load(), 2);
        QCOMPARE(failed.recorder->codes(), QList<int>{300});
        QVERIFY(failed.receiver->requests().isEmpty());
        QVERIFY(failed.senders.events().isEmpty());
    }

    // The session's own thread runs, but the video sender's cannot be made: the sender
    // comes back from its start at once, and the session ends as for a stream that did not
    // connect (304, then ended(), no TEARDOWN), its other senders ended too.
    void aVideoSenderWhoseThreadCannotStartEndsTheSession()
    {
        // A session stuck in the sender's start could not be deleted either.
        testutil::Deadline deadline("the session with the video sender that has no thread", 60000);
        ScriptedReceiver receiver(loopback, 0, ScriptedReceiver::Script());
        SendersWithAVideoThreadThatCannotStart senders;
        desktop_rtsp session("127.0.0.1", 0, 0, false, &senders, receiver.port());
        SessionRecorder recorder(&session);
        session.startRTSP();
        QVERIFY(recorder.waitForEnd(15000));
        QCOMPARE(recorder.codes(), QList<int>{304});
        QCOMPARE(recorder.reports().last().what, QStringLiteral("ended"));
        QCOMPARE(receiver.requests().value(0).method, QByteArray("DESCRIBE"));
        QCOMPARE(receiver.requests().value(1).method, QByteArray("SETUP"));
        QVERIFY(!receiver.methods().contains("TEARDOWN"));
        QCOMPARE(senders.events().first(), QStringLiteral("video create 127.0.0.1"));
        QVERIFY(senders.events().endsWith("control delete"));
        QCOMPARE(senders.alive(), 0);
    }

    void stoppingTwiceOrWithoutStartIsHarmless()
    {
        Cast idle{ScriptedReceiver::Script()};
        QVERIFY(idle.stop() < 500);
        QCOMPARE(idle.receiver->connections(), 0);

        Cast cast(closedPort());
        cast.start();
        QVERIFY(cast.recorder->waitForCode(300, 8000));
        cast.stop();
        QVERIFY(cast.stop() < 500);
    }
};

QTEST_GUILESS_MAIN(TestDesktopRtsp)
#include "tst_desktop_rtsp.moc"
