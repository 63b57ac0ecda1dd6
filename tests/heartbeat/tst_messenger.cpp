// The control channel (Messenger) against a real TCP peer: the first lines on the wire,
// connect failures, refused writes, the main window's commands, the receiver's messages,
// the answers to requests, invitations and the prompts. The timed behaviour (one heartbeat
// per second, the failure after eleven unanswered ones, the ten-second prompts) is shown by
// the rig test test_control_channel.py against the fake receiver.
#include "common.h"
#include "connectioninfo.h"
#include "controlpeer.h"
#include "messengerwatch.h"
#include "dialogpublic.h"
#include "invitationgate.h"
#include "messenger.h"
#include "socketowner.h"
#include "testutil/desktopsans.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <limits>
#include <memory>

#include <sys/ioctl.h>

namespace {

// The peer's address, drawn when it starts listening: other suites may run at the same time.
QString g_peerAddress;

const QByteArray kFirstHeartbeat = "{    \"heartbeat\": 0}\n";

QString peerAddress()
{
    return g_peerAddress;
}

DialogPublic* visiblePrompt()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* prompt = qobject_cast<DialogPublic*>(widget); prompt && prompt->isShown())
            return prompt;
    }
    return nullptr;
}

// Every signal of a Messenger, in the order emitted, as short texts.
class EventLog : public QObject
{
public:
    explicit EventLog(Messenger* m)
    {
        watchSignals(m, this, [this](const QString& event) { events << event; });
    }
    QStringList events;
};

QByteArray line(const char* json)
{
    return QByteArray(json) + '\n';
}

// Counts the events of the given types that reach a widget.
class EventCounter : public QObject
{
public:
    EventCounter(QObject* watched, QList<QEvent::Type> types, int* count)
        : m_types(std::move(types))
        , m_count(count)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (m_types.contains(event->type()))
            ++*m_count;
        return false;
    }

private:
    QList<QEvent::Type> m_types;
    int* m_count;
};

// Waits until done(), for as long as progress() keeps changing: a machine busy with other
// suites takes minutes for what an idle one does in seconds. False when progress() stood
// still for stillMs first.
bool waitWhileProgressing(const std::function<bool()>& done, const std::function<int()>& progress, int stillMs)
{
    int last = progress();
    QElapsedTimer still;
    still.start();
    const bool ended = QTest::qWaitFor([&] {
        if (progress() != last) {
            last = progress();
            still.start();
        }
        return done() || still.elapsed() > stillMs;
    }, std::numeric_limits<int>::max());
    return ended && done();
}

// The channel gives up a receiver whose heartbeat replies stop for ten seconds (twenty while
// it is behind on what the receiver sent). A receiver that does not read sends none, and these
// tests time nothing of the heartbeat (heartbeatCountsWhatCameInTime takes its steps by hand):
// they turn it off.
void keepPeerAlive(Messenger* messenger)
{
    messenger->stopHeartbeatTimer();
}

// Bytes that came for the socket and wait in the kernel, not taken in by the socket yet.
int kernelQueued(QTcpSocket* socket)
{
    int queued = 0;
    return ::ioctl(int(socket->socketDescriptor()), FIONREAD, &queued) == 0 ? queued : -1;
}

// Waits for done() without running the event loop (the window busy elsewhere).
bool waitWithoutEvents(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// How the receiver's lines wait when the heartbeat steps are taken.
enum Waiting {
    kUnread,             // in the socket, the event loop not run since they came
    kBuffered,           // in the socket's own buffer, behind a read of one turn's bytes
    kUnhandled,          // read, behind many others that each take a turn of the event loop
    kBehindInvitation,   // read, held behind an invitation whose turn has not come
    kUnreadNotTaking,    // in the socket, and the receiver takes nothing it is sent
};

} // namespace

class TestMessenger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstLinesThenConnected();
    void connectFailsAtOnce_data();
    void connectFailsAtOnce();
    void sixthRefusedWriteFails();
    void heartbeatCountsWhatCameInTime_data();
    void heartbeatCountsWhatCameInTime();
    void commands_data();
    void commands();
    void receiverMessages_data();
    void receiverMessages();
    void requestAnswers_data();
    void requestAnswers();
    void lateApprovalStartsNothing_data();
    void lateApprovalStartsNothing();
    void invitations_data();
    void invitations();
    void invitationsFollowTheSetting_data();
    void invitationsFollowTheSetting();
    void aReadLineByLine_data();
    void aReadLineByLine();
    void burstIsReadInBoundedTurns();
    void invitationBursts_data();
    void invitationBursts();
    void aWithdrawalClosesThePromptBeforeTheNextInvitation();
    void aReceiverThatDoesNotReadIsNotReadEither();
    void alternatingAnswersKeepThePromptOnScreen();
    void longInviterName();
    void renameSendsFreshReport();
    void deletingRemovesPrompts();

private:
    // A Messenger connected to the peer, its first reply received and the logs emptied.
    bool connectMessenger(const ControlChannelPacing& pacing = ControlChannelPacing());
    // Pushes one segment and lets the Messenger read it before the next one.
    void pushSegments(const QByteArrayList& segments);
    // Pushes an object whose only effect is a known Sendauthchoose, and waits for it: every
    // segment pushed before it has then been handled.
    bool syncWithMarker();

    QTemporaryDir m_data;
    ControlPeer m_peer;
    QWidget m_window;
    std::unique_ptr<Messenger> m_messenger;
    std::unique_ptr<EventLog> m_log;
    int m_marker = 0;
};

void TestMessenger::initTestCase()
{
    // A settings file of this test's own.
    QVERIFY(m_data.isValid());
    qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
    g_peerAddress = m_peer.listen();
    QVERIFY2(!g_peerAddress.isEmpty(), "no free loopback address for port 57395");
    m_window.setGeometry(100, 80, 800, 600);
}

void TestMessenger::init()
{
    setIniClientName(QStringLiteral("PC-1"));
    setIniValue(QStringLiteral("/other/isTouchable"), QStringLiteral("1"));
    setAutoaccept(1);
    m_peer.answerHeartbeats = true;
}

void TestMessenger::cleanup()
{
    m_log.reset();
    m_messenger.reset();
    m_peer.reset();
    QVERIFY(visiblePrompts().isEmpty());
}

bool TestMessenger::connectMessenger(const ControlChannelPacing& pacing)
{
    m_messenger = std::make_unique<Messenger>(peerAddress(), &m_window, pacing);
    m_log = std::make_unique<EventLog>(m_messenger.get());
    m_messenger->requestConnect();
    if (!QTest::qWaitFor([&] { return !m_log->events.isEmpty(); }, 5000)
        || m_log->events != QStringList{QStringLiteral("code 1")})
        return false;
    m_log->events.clear();
    m_peer.lines.clear();
    return true;
}

void TestMessenger::pushSegments(const QByteArrayList& segments)
{
    for (const QByteArray& segment : segments) {
        m_peer.push(segment);
        QTest::qWait(60);
    }
}

bool TestMessenger::syncWithMarker()
{
    const QString marker = QStringLiteral("marker-%1").arg(++m_marker);
    m_peer.push("{\"multiScreen\":\"" + marker.toUtf8() + "\"}\n");
    const QString event = QStringLiteral("auth multiScreen ") + marker;
    if (!QTest::qWaitFor([&] { return m_log->events.contains(event); }, 5000))
        return false;
    m_log->events.removeAll(event);
    return true;
}

void TestMessenger::firstLinesThenConnected()
{
    // Quotes and a line feed in the display name are escaped by the JSON writer: the report
    // stays one line.
    setIniClientName(QStringLiteral("B\u00fcro \"7\"\n2"));
    m_peer.answerHeartbeats = false;
    Messenger messenger(peerAddress(), &m_window);
    EventLog log(&messenger);
    messenger.requestConnect();
    QTRY_VERIFY(m_peer.lines.size() >= 2);
    const QByteArray report = "{    \"clientName\": \"B\xc3\xbcro \\\"7\\\"\\n2\",    \"clientType\": 6,    "
                              "\"isTouchable\": 1,    \"reportClientInfo\": \"N\",    \"versionCode\": 13,    "
                              "\"versionName\": \"v7.6.0312\"}\n";
    QCOMPARE(m_peer.lines.at(0), kFirstHeartbeat);
    QCOMPARE(m_peer.lines.at(1), report);
    QVERIFY(log.events.isEmpty());

    // The first reply confirms the connection once and sends the report again.
    m_peer.lines.clear();
    m_peer.push("{\"replyHeartbeat\":0}\n");
    QTRY_COMPARE(log.events, QStringList{QStringLiteral("code 1")});
    QTRY_VERIFY(m_peer.lines.contains(report));
    m_peer.push("{\"replyHeartbeat\":0}\n{\"replyHeartbeat\":1}\n");
    QTest::qWait(100);
    QCOMPARE(log.events, QStringList{QStringLiteral("code 1")});
}

void TestMessenger::connectFailsAtOnce_data()
{
    QTest::addColumn<QString>("address");
    // A random address of its own on which nothing listens.
    QString nobody;
    do
        nobody = testutil::randomLoopbackAddress();
    while (nobody == peerAddress());
    QTest::newRow("no listener") << nobody;
    QTest::newRow("host name") << QStringLiteral("localhost");
    QTest::newRow("not an address") << QStringLiteral("127.0.5");
}

void TestMessenger::connectFailsAtOnce()
{
    QFETCH(QString, address);
    Messenger messenger(address, &m_window);
    EventLog log(&messenger);
    QElapsedTimer clock;
    clock.start();
    messenger.requestConnect();
    // Reported before requestConnect returns; the client report after it is refused.
    QCOMPARE(log.events, QStringList{QStringLiteral("code 2")});
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(300);
    QCOMPARE(log.events, QStringList{QStringLiteral("code 2")});
}

void TestMessenger::sixthRefusedWriteFails()
{
    QVERIFY(connectMessenger());
    m_messenger->stopHeartbeatTimer();
    m_peer.close();
    QTRY_VERIFY(!m_peer.connected());
    QTest::qWait(200);
    for (int refused = 1; refused <= 5; ++refused) {
        m_messenger->sendreportClientInfo();
        QVERIFY2(m_log->events.isEmpty(), qPrintable(QString::number(refused)));
    }
    m_messenger->sendreportClientInfo();
    QCOMPARE(m_log->events, QStringList{QStringLiteral("code 2")});
}

// The heartbeat counts what came in time. While what the receiver sent waits for the
// channel to get to it (unread in the socket, or read and not handled yet), a reply may be
// among it: the steps taken meanwhile count half (every second one), and once it is handled
// the count goes on from a reply among it, or from where it was. So the hold is bounded: a
// receiver that never lets the channel catch up and answers nothing is given up at the 24th
// step instead of the 12th. What waits for the receiver's own doing counts in full, a reply
// among it or not: lines held behind an invitation wait for its spacing (a second, here for
// good), and a receiver that takes nothing it is sent holds the reading.
void TestMessenger::heartbeatCountsWhatCameInTime_data()
{
    // Read before the steps (the start of a line), and what waits while they are taken.
    QTest::addColumn<QByteArray>("readBefore");
    QTest::addColumn<QByteArray>("waiting");
    QTest::addColumn<int>("how");
    // How many steps are taken while the lines wait; the step that fails the channel then,
    // 0 for none; and once they were handled, the step (of 20) that fails it.
    QTest::addColumn<int>("stepsWaiting");
    QTest::addColumn<int>("failsWhileWaiting");
    QTest::addColumn<int>("failsAfter");

    const QByteArray reply = line("{\"replyHeartbeat\":1}");
    const QByteArray other = line("{\"features\":1}");
    const QByteArray invitation = line("{\"inviteCast\":\"Room 2\"}");
    // Unread lines are looked through: only a reply among them holds the count.
    QTest::newRow("a reply unread, behind other lines") << QByteArray() << other + reply << int(kUnread) << 20 << 0
                                                        << 12;
    QTest::newRow("a reply unread, its line begun by an earlier read")
        << reply.left(8) << reply.mid(8) << int(kUnread) << 20 << 0 << 12;
    QTest::newRow("other lines unread") << QByteArray() << other << int(kUnread) << 20 << 12 << 0;
    QTest::newRow("an invitation unread") << QByteArray() << invitation << int(kUnread) << 20 << 12 << 0;
    // One line of a turn's bytes: the socket's buffer keeps what follows it for the next turn.
    const QByteArray turnLine = line("{\"features\":\"" + QByteArray(SocketOwner::kBytesPerTurn - 16, 'x') + "\"}");
    QTest::newRow("a reply in the socket's buffer") << QByteArray() << turnLine + reply << int(kBuffered) << 20 << 0
                                                    << 12;
    QTest::newRow("other lines in the socket's buffer") << QByteArray() << turnLine + other << int(kBuffered) << 20
                                                        << 12 << 0;
    // More than the socket's buffer holds is not looked through: the twenty steps taken
    // meanwhile count as ten, and the count goes on from there.
    const QByteArray longLine = line("{\"features\":\"" + QByteArray(1000, 'x') + "\"}");
    const QByteArray burst = longLine.repeated(SocketOwner::kReadBufferBytes / longLine.size() + 1);
    QTest::newRow("a burst unread") << QByteArray() << burst << int(kUnread) << 20 << 0 << 2;
    QTest::newRow("a burst unread for longer than twice the limit") << QByteArray() << burst << int(kUnread) << 30
                                                                     << 24 << 0;
    QTest::newRow("a reply read, not handled yet") << QByteArray() << other.repeated(20) + reply << int(kUnhandled)
                                                   << 20 << 0 << 12;
    // More than the channel takes in while they wait: the rest waits unread in the socket.
    QTest::newRow("lines held behind an invitation, a reply among them")
        << QByteArray() << invitation + other.repeated(8000) + reply << int(kBehindInvitation) << 20 << 12 << 0;
    QTest::newRow("the receiver takes nothing it is sent, a reply among what it sent")
        << QByteArray() << other + reply << int(kUnreadNotTaking) << 20 << 12 << 0;
}

void TestMessenger::heartbeatCountsWhatCameInTime()
{
    QFETCH(QByteArray, readBefore);
    QFETCH(QByteArray, waiting);
    QFETCH(int, how);
    QFETCH(int, stepsWaiting);
    QFETCH(int, failsWhileWaiting);
    QFETCH(int, failsAfter);

    // A peer of its own, whose TCP takes in little for it when it stops reading.
    ControlPeer peer;
    const QString address = peer.listen(4096);
    QVERIFY(!address.isEmpty());
    qint64 now = 0; // the invitations' clock, moved by hand
    ControlChannelPacing pacing;
    pacing.invitationClock = [&now] { return now; };
    // One line a turn: what was read waits for the turns to come.
    pacing.turnBudgetMs = 0;
    Messenger messenger(address, &m_window, pacing);
    EventLog log(&messenger);
    peer.answerHeartbeats = true;
    messenger.requestConnect();
    QTRY_COMPARE(log.events, QStringList{QStringLiteral("code 1")});
    auto* socket = messenger.findChild<QTcpSocket*>();
    QVERIFY(socket);
    auto handled = [&](const QByteArray& lines, const QString& marker) {
        peer.push(lines + "{\"multiScreen\":\"" + marker.toUtf8() + "\"}\n");
        return QTest::qWaitFor([&] { return log.events.contains(QStringLiteral("auth multiScreen ") + marker); }, 5000);
    };
    // The test takes the steps from here on, the count starting from a reply.
    peer.answerHeartbeats = false;
    messenger.stopHeartbeatTimer();
    QCoreApplication::processEvents(); // a step already due
    QVERIFY(handled(line("{\"replyHeartbeat\":0}"), QStringLiteral("counting")));
    log.events.clear();
    // The step at which the channel fails, 0 when it does not within count steps.
    auto steps = [&](int count) {
        for (int step = 1; step <= count; ++step) {
            messenger.sendHeartbeat();
            if (log.events.contains(QStringLiteral("code 2")))
                return step;
        }
        return 0;
    };

    if (how == kBehindInvitation) {
        peer.push(line("{\"inviteCast\":\"Room 1\"}"));
        QTRY_COMPARE(log.events, QStringList{QStringLiteral("confirmInvitateCast")});
    }
    if (how == kUnreadNotTaking) {
        // What TCP takes in on this side is held to little too: the system would otherwise
        // grow it while the steps are taken and let the channel write everything out.
        const int sendBuffer = 8192;
        QCOMPARE(::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
        peer.holdReading(true);
        setIniClientName(QString(60000, QLatin1Char('x')));
        for (int report = 0; report < 100 && socket->bytesToWrite() < 2 * pacing.unwrittenBytes; ++report)
            messenger.Devicenamechange();
        QVERIFY(socket->bytesToWrite() >= 2 * pacing.unwrittenBytes);
    }
    auto* owner = messenger.findChild<SocketOwner*>();
    QVERIFY(owner);
    if (how == kUnhandled) {
        // Read in one go; the steps are taken as soon as its first line has been handled.
        QEventLoop firstHandled;
        connect(&messenger, &Messenger::Sendauthchoose, &firstHandled, [&](const QString&, const QString& value) {
            if (value == QLatin1String("first"))
                firstHandled.quit();
        });
        QTimer::singleShot(5000, &firstHandled, &QEventLoop::quit);
        peer.push(line("{\"multiScreen\":\"first\"}") + waiting);
        firstHandled.exec();
        QVERIFY(log.events.contains(QStringLiteral("auth multiScreen first")));
        QVERIFY(kernelQueued(socket) == 0 && socket->bytesAvailable() == 0);
    } else if (how == kBuffered) {
        peer.push(waiting);
        QVERIFY(waitWithoutEvents([&] { return kernelQueued(socket) >= waiting.size(); }));
        // The read notice handled as the event loop would, not the later turn for the rest.
        QVERIFY(socket->waitForReadyRead(0));
        QCOMPARE(kernelQueued(socket), 0);
        QCOMPARE(socket->bytesAvailable(), qint64(waiting.size() - SocketOwner::kBytesPerTurn));
    } else if (how == kBehindInvitation) {
        // Read until the lines held behind the invitation hold the reading too.
        peer.push(waiting);
        QTRY_VERIFY(owner->readingHeld() && socket->bytesAvailable() + kernelQueued(socket) > 0);
    } else {
        if (!readBefore.isEmpty()) {
            peer.push(readBefore);
            QVERIFY(waitWithoutEvents([&] { return kernelQueued(socket) >= readBefore.size(); }));
            QTRY_VERIFY(kernelQueued(socket) == 0 && socket->bytesAvailable() == 0);
        }
        // Room in the kernel for more than the channel looks through.
        const int receiveBuffer = 4 * SocketOwner::kReadBufferBytes;
        QCOMPARE(::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                              sizeof receiveBuffer), 0);
        peer.push(waiting);
        const int seen = qMin(waiting.size(), SocketOwner::kReadBufferBytes + 1);
        QVERIFY(waitWithoutEvents([&] { return kernelQueued(socket) >= seen; }));
    }
    QCOMPARE(steps(stepsWaiting), failsWhileWaiting);
    if (failsWhileWaiting)
        return;

    now += InvitationGate::kSpacingMs;
    QVERIFY(handled(QByteArray(), QStringLiteral("handled")));
    QCOMPARE(steps(20), failsAfter);
}

void TestMessenger::commands_data()
{
    QTest::addColumn<QByteArray>("castMode");
    QTest::addColumn<short>("code");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("prompts");

    const QString wait = QStringLiteral("1:Wait for permission…");
    QTest::newRow("3 disconnect") << QByteArray() << short(CAST_DIS_CONNECT)
                                  << QByteArrayList{line("{    \"disconnect\": \"N\"}")} << QStringList{"code 3"}
                                  << QStringList{};
    QTest::newRow("4 ask to cast") << QByteArray() << short(CAST_ASK_CAST)
                                   << QByteArrayList{line("{    \"requestCast\": 7}")} << QStringList{}
                                   << QStringList{wait};
    QTest::newRow("5 stop casting") << QByteArray() << short(CAST_ASK_DISCAST)
                                    << QByteArrayList{line("{    \"cancelCastRequest\": \"N\"}")}
                                    << QStringList{"code 5"} << QStringList{};
    QTest::newRow("6 moderator list") << QByteArray() << short(CAST_GET_MODERATOR_LIST)
                                      << QByteArrayList{line("{    \"getModeratorList\": \"N\"}")} << QStringList{}
                                      << QStringList{};
    QTest::newRow("7 receiver stopped the cast")
        << QByteArray() << short(MIRROR_STOP_CONNECT) << QByteArrayList{} << QStringList{"code 5"} << QStringList{};
    QTest::newRow("8 ask to watch") << QByteArray() << short(CAST_ASK_MIRROR)
                                    << QByteArrayList{line("{    \"requestCast\": 9}")} << QStringList{}
                                    << QStringList{wait};
    QTest::newRow("10 full screen, castMode unknown")
        << QByteArray() << short(CAST_ASK_FULLSCREEN) << QByteArrayList{line("{    \"requestCast\": 8}")}
        << QStringList{} << QStringList{};
    QTest::newRow("10 full screen, castMode 2 (after a request)")
        << QByteArray("2") << short(CAST_ASK_FULLSCREEN) << QByteArrayList{line("{    \"requestCast\": 8}")}
        << QStringList{} << QStringList{wait};
    QTest::newRow("11 leave full screen") << QByteArray() << short(CAST_EXIT_FULLSCREEN)
                                          << QByteArrayList{line("{    \"exitFullscreen\": \"N\"}")} << QStringList{}
                                          << QStringList{};
    QTest::newRow("12 open a file") << QByteArray() << short(CAST_ASK_PLAYFILE)
                                    << QByteArrayList{line("{    \"requestCast\": 7}")} << QStringList{}
                                    << QStringList{wait};
    QTest::newRow("15 exclusive") << QByteArray() << short(CAST_ASK_EXCLUSIVE)
                                  << QByteArrayList{line("{    \"requestExclusiveScreen\": 1}")} << QStringList{}
                                  << QStringList{};
    for (short unused : {short(0), short(1), short(2), short(9), short(13), short(14), short(17), short(-1)})
        QTest::addRow("%d does nothing", unused)
            << QByteArray() << unused << QByteArrayList{} << QStringList{} << QStringList{};
}

void TestMessenger::commands()
{
    QFETCH(QByteArray, castMode);
    QFETCH(short, code);
    QFETCH(QByteArrayList, lines);
    QFETCH(QStringList, events);
    QFETCH(QStringList, prompts);

    QVERIFY(connectMessenger());
    if (!castMode.isEmpty()) {
        m_peer.push("{\"castMode\":\"" + castMode + "\"}\n");
        QTRY_COMPARE(m_log->events, QStringList{QStringLiteral("auth castMode ") + QString::fromUtf8(castMode)});
        m_log->events.clear();
    }

    m_messenger->Send_connect_messages(code);
    QCOMPARE(m_log->events, events);
    QCOMPARE(visiblePrompts(), prompts);
    if (code == CAST_DIS_CONNECT) {
        // The channel is closed: the receiver sees the end of the connection.
        QTRY_VERIFY(!m_peer.connected());
        QCOMPARE(m_peer.commandLines(), lines);
        return;
    }
    // What the command sent reaches the receiver before a later message.
    const QByteArray after = line("{    \"requestExclusiveScreen\": 0}");
    m_messenger->Send_connect_messages(CAST_EXIT_EXCLUSIVE);
    QTRY_VERIFY(m_peer.lines.contains(after));
    QByteArrayList got = m_peer.commandLines();
    got.removeLast();
    QCOMPARE(got, lines);
}

void TestMessenger::receiverMessages_data()
{
    QTest::addColumn<bool>("previewCancelled");
    QTest::addColumn<QByteArrayList>("segments");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("prompts");
    QTest::addColumn<int>("rotation"); // -1: not looked at
    QTest::addColumn<bool>("closes");

    auto row = [](const char* name, QByteArrayList segments, QStringList events, QStringList prompts = {},
                  int rotation = -1, bool previewCancelled = false, bool closes = false) {
        QTest::newRow(name) << previewCancelled << segments << events << prompts << rotation << closes;
    };

    row("castMode before mirrorMode whatever their order; once",
        {"{\"mirrorMode\":\"2\",\"castMode\":1}\n", "{\"castMode\":1,\"mirrorMode\":\"2\"}\n"},
        {"auth castMode 1", "auth mirrorMode 2"});
    row("castState and multiScreen", {"{\"multiScreen\":2,\"castState\":\"3\"}\n"},
        {"auth castState 3", "auth multiScreen 2"});
    row("deviceName: one blank is the initial value", {"{\"deviceName\":\" \"}\n", "{\"deviceName\":\"Room 2\"}\n"},
        {"auth name Room 2"});
    row("receiver text with markup is passed on as it is", {"{\"deviceName\":\"<b>Room</b>\"}\n"},
        {"auth name <b>Room</b>"});
    row("rotation 90, then again", {"{\"rotation\":90}\n", "{\"rotation\":90}\n"}, {}, {}, 90);
    row("rotation as text that is no number", {"{\"rotation\":90}\n", "{\"rotation\":\"abc\"}\n"}, {}, {}, 0);
    row("features and moderator keys are ignored",
        {"{\"features\":7,\"updateModeratorList\":\"a\",\"addModerator\":\"b\",\"removeModerator\":\"c\"}\n"}, {});
    row("disconnectClient stops the read", {"{\"disconnectClient\":1,\"castMode\":0}\n{\"castMode\":2}\n"}, {"code 3"},
        {}, -1, false, true);
    row("stopCast: stop casting, rest of the read skipped", {"{\"stopCast\":1}\n{\"castMode\":2}\n"}, {"code 5"});
    row("supportMirror and safeMode", {"{\"supportMirror\":1,\"safeMode\":true}\n", "{\"safeMode\":0}\n"},
        {"supportTVMirror 1", "safeMode 1", "safeMode 0"});
    row("safe-mode refusal without castType 9 does nothing", {"{\"replySafeModeCastRequest\":false}\n"}, {});
    row("safe-mode refusal after castType 9",
        {"{\"castType\":9}\n", "{\"replySafeModeCastRequest\":false}\n"}, {"refuseTVMirror", "disableReconnectTVMirror"},
        {"2:TVMirror_Request is denied!"});
    row("safe-mode refusal after the user closed the preview",
        {"{\"castType\":9}\n", "{\"replySafeModeCastRequest\":false}\n"}, {"disableReconnectTVMirror"}, {}, -1, true);
    row("safe-mode approval", {"{\"castType\":9,\"replySafeModeCastRequest\":true}\n"}, {"disableReconnectTVMirror"});
    row("safe-mode answer after another castType", {"{\"castType\":7}\n{\"replySafeModeCastRequest\":false}\n"}, {});
    row("two objects in one segment", {"{\"castMode\":1}\n{\"castState\":\"2\"}\n"},
        {"auth castMode 1", "auth castState 2"});
    row("one object split over two segments", {"{\"castMo", "de\":2}\n"}, {"auth castMode 2"});
    row("one object split over three segments, inside a UTF-8 character",
        {"{\"deviceName\":\"Caf\xc3", "\xa9\"", "}\n"}, {"auth name Caf\u00e9"});
    row("junk between objects", {"{\"castMode\":1}\n[1,2]\n\nnot json\n\"text\"\n{\"castState\":\"3\"}\n"},
        {"auth castMode 1", "auth castState 3"});
    row("an over-long line is dropped, the next one kept",
        {"{\"deviceName\":\"" + QByteArray(70000, 'x') + "\"}\n{\"castMode\":1}\n"}, {"auth castMode 1"});
}

void TestMessenger::receiverMessages()
{
    QFETCH(bool, previewCancelled);
    QFETCH(QByteArrayList, segments);
    QFETCH(QStringList, events);
    QFETCH(QStringList, prompts);
    QFETCH(int, rotation);
    QFETCH(bool, closes);

    connectionInfo->setHubRotation(45);
    QVERIFY(connectMessenger());
    QCOMPARE(connectionInfo->hubRotation(), 0);
    m_messenger->slotCancelTVMirror(previewCancelled);
    pushSegments(segments);
    if (closes) {
        QTRY_VERIFY(!m_peer.connected());
        QTest::qWait(100);
    } else {
        QVERIFY(syncWithMarker());
    }
    QCOMPARE(m_log->events, events);
    QCOMPARE(visiblePrompts(), prompts);
    if (rotation >= 0)
        QCOMPARE(connectionInfo->hubRotation(), rotation);
    // Nothing of it is answered to the receiver.
    QCOMPARE(m_peer.commandLines(), QByteArrayList{});
}

void TestMessenger::requestAnswers_data()
{
    QTest::addColumn<short>("command");
    QTest::addColumn<int>("reply");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("prompts");
    QTest::addColumn<bool>("repeated"); // the receiver sends the reply twice more

    struct Request {
        const char* name;
        short command;
        const char* granted; // the code that a 1 brings, or none
        bool showsMessages;
    };
    const Request requests[] = {
        {"cast (4)", CAST_ASK_CAST, "code 4", true},
        {"watch (8)", CAST_ASK_MIRROR, "code 8", true},
        {"full screen (10)", CAST_ASK_FULLSCREEN, nullptr, true},
        {"file (12)", CAST_ASK_PLAYFILE, "code 12", true},
        {"exclusive (15)", CAST_ASK_EXCLUSIVE, nullptr, false},
        {"no request", -1, nullptr, false},
    };
    for (const Request& r : requests) {
        const QStringList granted = r.granted ? QStringList{QString::fromLatin1(r.granted)} : QStringList{};
        const QStringList denied = r.showsMessages ? QStringList{QStringLiteral("2:Request is denied!")} : QStringList{};
        const QStringList timedOut = r.showsMessages ? QStringList{QStringLiteral("2:Request timed out!")} : QStringList{};
        QTest::addRow("%s, 1", r.name) << r.command << 1 << granted << QStringList{} << false;
        QTest::addRow("%s, 0", r.name) << r.command << 0 << QStringList{} << denied << false;
        QTest::addRow("%s, 2", r.name) << r.command << 2 << QStringList{} << timedOut << false;
        QTest::addRow("%s, 5", r.name) << r.command << 5 << QStringList{} << QStringList{} << false;
    }
    // Each approval of the request acts, a repeated one too: each starts or ends the cast,
    // whatever the window's cast is doing.
    QTest::newRow("cast (4), 1 repeated")
        << short(CAST_ASK_CAST) << 1 << QStringList{"code 4"} << QStringList{} << true;
}

void TestMessenger::requestAnswers()
{
    QFETCH(short, command);
    QFETCH(int, reply);
    QFETCH(QStringList, events);
    QFETCH(QStringList, prompts);
    QFETCH(bool, repeated);

    QVERIFY(connectMessenger());
    // castMode 2: full screen is asked for with a waiting page too.
    m_peer.push("{\"castMode\":\"2\"}\n");
    QVERIFY(syncWithMarker());
    m_log->events.clear();
    if (command >= 0)
        m_messenger->Send_connect_messages(command);
    const QByteArray replyLine = "{\"replyCastRequest\":" + QByteArray::number(reply) + "}\n";
    m_peer.push(replyLine);
    QVERIFY(syncWithMarker());
    QCOMPARE(m_log->events, events);
    // The waiting page is gone; a refusal or a time-out shows its message instead.
    QCOMPARE(visiblePrompts(), prompts);
    if (repeated) {
        m_log->events.clear();
        m_peer.push(replyLine + replyLine);
        QVERIFY(syncWithMarker());
        const QString code = QStringLiteral("code %1").arg(command);
        QCOMPARE(m_log->events, (QStringList{code, code}));
    }
}

void TestMessenger::lateApprovalStartsNothing_data()
{
    QTest::addColumn<short>("command");
    QTest::addColumn<bool>("userCancels"); // else the waiting page times out
    QTest::addColumn<QByteArrayList>("lines");

    const QByteArrayList cancel{line("{    \"cancelCastRequest\": \"N\"}")};
    QTest::newRow("cast, cancelled") << short(CAST_ASK_CAST) << true << cancel;
    QTest::newRow("cast, timed out") << short(CAST_ASK_CAST) << false << QByteArrayList{};
    QTest::newRow("watch, cancelled") << short(CAST_ASK_MIRROR) << true << cancel;
    QTest::newRow("watch, timed out") << short(CAST_ASK_MIRROR) << false << QByteArrayList{};
    QTest::newRow("file, cancelled") << short(CAST_ASK_PLAYFILE) << true << cancel;
    QTest::newRow("full screen, cancelled") << short(CAST_ASK_FULLSCREEN) << true << cancel;
    QTest::newRow("full screen, timed out") << short(CAST_ASK_FULLSCREEN) << false << QByteArrayList{};
}

void TestMessenger::lateApprovalStartsNothing()
{
    QFETCH(short, command);
    QFETCH(bool, userCancels);
    QFETCH(QByteArrayList, lines);

    QVERIFY(connectMessenger());
    m_peer.push("{\"castMode\":\"2\"}\n");
    QVERIFY(syncWithMarker());
    m_log->events.clear();
    m_messenger->Send_connect_messages(command);
    DialogPublic* waiting = visiblePrompt();
    QVERIFY(waiting);
    if (userCancels)
        QTest::mouseClick(waiting->findChild<QPushButton*>(QStringLiteral("btn_cancel_request")), Qt::LeftButton);
    else
        QVERIFY(QMetaObject::invokeMethod(waiting, "sendRequesttimeout")); // the page's ten seconds are over
    QVERIFY(visiblePrompts().isEmpty());

    // The receiver's answers come too late: neither an approval nor a refusal acts.
    m_peer.push("{\"replyCastRequest\":1}\n");
    m_peer.push("{\"replyCastRequest\":0}\n");
    QVERIFY(syncWithMarker());
    QCOMPARE(m_log->events, QStringList{});
    QCOMPARE(visiblePrompts(), QStringList{});
    QByteArrayList sent = m_peer.commandLines();
    QCOMPARE(sent.takeFirst(), command == CAST_ASK_FULLSCREEN ? line("{    \"requestCast\": 8}")
                                   : command == CAST_ASK_MIRROR   ? line("{    \"requestCast\": 9}")
                                                                  : line("{    \"requestCast\": 7}"));
    QCOMPARE(sent, lines);
}

void TestMessenger::invitations_data()
{
    QTest::addColumn<int>("autoaccept");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QStringList>("events");

    const QStringList invitation{QStringLiteral("0:Room 2Invitation for sharing screen")};
    QTest::newRow("accepted at once") << 1 << QString() << QStringList{}
                                      << QByteArrayList{line("{    \"replyCastInvite\": 1}")}
                                      << QStringList{"confirmInvitateCast"};
    QTest::newRow("user accepts") << 0 << "btn_ok" << invitation
                                  << QByteArrayList{line("{    \"replyCastInvite\": 1}")}
                                  << QStringList{"confirmInvitateCast"};
    QTest::newRow("user denies") << 0 << "btn_cancel" << invitation
                                 << QByteArrayList{line("{    \"replyCastInvite\": 0}")} << QStringList{};
    QTest::newRow("page times out") << 0 << "timeout" << invitation
                                    << QByteArrayList{line("{    \"replyCastInvite\": 2}")} << QStringList{};
    QTest::newRow("receiver withdraws") << 0 << "withdraw" << invitation << QByteArrayList{} << QStringList{};
    QTest::newRow("any value other than 1 asks") << 7 << "btn_ok" << invitation
                                                 << QByteArrayList{line("{    \"replyCastInvite\": 1}")}
                                                 << QStringList{"confirmInvitateCast"};
}

void TestMessenger::invitations()
{
    QFETCH(int, autoaccept);
    QFETCH(QString, action);
    QFETCH(QStringList, shown);
    QFETCH(QByteArrayList, lines);
    QFETCH(QStringList, events);

    setAutoaccept(autoaccept);
    QVERIFY(connectMessenger());
    m_peer.push("{\"inviteCast\":\"Room 2\"}\n");
    QVERIFY(syncWithMarker());
    QCOMPARE(visiblePrompts(), shown);
    if (DialogPublic* prompt = visiblePrompt()) {
        // Centred over the window.
        QCOMPARE(prompt->geometry().center().x(), m_window.geometry().center().x());
        QVERIFY(qAbs(prompt->geometry().center().y() - m_window.geometry().center().y()) <= 1);
        QCOMPARE(prompt->findChild<QPushButton*>(QStringLiteral("btn_cancel"))->text(), QStringLiteral("str_deny"));
    }
    if (action == QLatin1String("timeout")) {
        QVERIFY(QMetaObject::invokeMethod(visiblePrompt(), "sendtitletimeout"));
    } else if (action == QLatin1String("withdraw")) {
        m_peer.push("{\"cancelCastInvite\":1}\n");
        QVERIFY(syncWithMarker());
    } else if (!action.isEmpty()) {
        QTest::mouseClick(visiblePrompt()->findChild<QPushButton*>(action), Qt::LeftButton);
    }
    QVERIFY(syncWithMarker());
    QCOMPARE(visiblePrompts(), QStringList{});
    QCOMPARE(m_log->events, events);
    QCOMPARE(m_peer.commandLines(), lines);
}

// Two invitations, the auto-accept setting changed between them: the window's choice
// counts from the next invitation on. The setting is read again when this program has
// written its settings, not for every line (each read is a look at the file): a value
// written into the file by another hand counts from the next connection.
void TestMessenger::invitationsFollowTheSetting_data()
{
    // Stored by the program before the connection; then written into the file by hand
    // before it (-1: not); stored by the window between the invitations, or written into
    // the file by hand then (-1: neither).
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("byHandBefore");
    QTest::addColumn<int>("byWindowBetween");
    QTest::addColumn<int>("byHandBetween");
    // Whether each of the two was accepted by itself (otherwise the prompt asked).
    QTest::addColumn<QList<bool>>("accepted");

    QTest::newRow("the window asks for a prompt") << 1 << -1 << 0 << -1 << QList<bool>{true, false};
    QTest::newRow("the window accepts by itself") << 0 << -1 << 1 << -1 << QList<bool>{false, true};
    QTest::newRow("the file as it is when the channel starts") << 1 << 0 << -1 << -1 << QList<bool>{false, false};
    QTest::newRow("written by hand while the channel runs") << 1 << -1 << -1 << 0 << QList<bool>{true, true};
}

void TestMessenger::invitationsFollowTheSetting()
{
    QFETCH(int, stored);
    QFETCH(int, byHandBefore);
    QFETCH(int, byWindowBetween);
    QFETCH(int, byHandBetween);
    QFETCH(QList<bool>, accepted);

    // As another program writes it: not through this program's settings functions.
    auto writeByHand = [](int value) {
        QSettings(settingsFilePath(), QSettings::IniFormat).setValue(QStringLiteral("other/Autoaccept"), value);
    };
    setAutoaccept(stored);
    if (byHandBefore >= 0)
        writeByHand(byHandBefore);
    ControlChannelPacing pacing;
    pacing.invitationSpacingMs = 0; // the second invitation is answered at once too
    QVERIFY(connectMessenger(pacing));
    QByteArrayList answers;
    QStringList events;
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && byWindowBetween >= 0)
            setAutoaccept(byWindowBetween);
        if (i == 1 && byHandBetween >= 0)
            writeByHand(byHandBetween);
        m_peer.push("{\"inviteCast\":\"Room " + QByteArray::number(i + 1) + "\"}\n");
        QVERIFY(syncWithMarker());
        if (accepted.at(i)) {
            QCOMPARE(visiblePrompts(), QStringList{});
            answers << line("{    \"replyCastInvite\": 1}");
            events << QStringLiteral("confirmInvitateCast");
        } else {
            QCOMPARE(visiblePrompts(), QStringList{QStringLiteral("0:Room %1Invitation for sharing screen").arg(i + 1)});
            QTest::mouseClick(visiblePrompt()->findChild<QPushButton*>(QStringLiteral("btn_cancel")), Qt::LeftButton);
            answers << line("{    \"replyCastInvite\": 0}");
        }
        QVERIFY(syncWithMarker());
        QCOMPARE(m_peer.commandLines(), answers);
        QCOMPARE(m_log->events, events);
    }
}

// What one read holds is handled line by line, in order, as if each line had come alone:
// every change of state is passed on, events see the state sent before them, a stop ends
// the read. (tst_lineorder checks the paced handling against this one scenario by scenario.)
void TestMessenger::aReadLineByLine_data()
{
    QTest::addColumn<int>("autoaccept");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("prompts");
    QTest::addColumn<QByteArrayList>("answers");

    QTest::newRow("names: each change") << 1 << QByteArray("{\"deviceName\":\"A\"}\n{\"deviceName\":\"B\"}\n{\"deviceName\":\"B\"}\n")
                                        << QStringList{"auth name A", "auth name B"} << QStringList{} << QByteArrayList{};
    QTest::newRow("a permission revoked and granted again")
        << 1 << QByteArray("{\"mirrorMode\":1}\n{\"mirrorMode\":0}\n{\"castState\":0,\"castMode\":1}\n{\"mirrorMode\":1}\n")
        << QStringList{"auth mirrorMode 1", "auth mirrorMode 0", "auth castMode 1", "auth castState 0", "auth mirrorMode 1"}
        << QStringList{} << QByteArrayList{};
    QTest::newRow("an event sees the state sent before it")
        << 1
        << QByteArray("{\"castType\":9}\n{\"castType\":7}\n{\"replySafeModeCastRequest\":false}\n{\"castType\":9}\n"
                      "{\"replySafeModeCastRequest\":false}\n")
        << QStringList{"refuseTVMirror", "disableReconnectTVMirror"} << QStringList{"2:TVMirror_Request is denied!"}
        << QByteArrayList{};
    QTest::newRow("state, stopCast, state: the rest of the read skipped")
        << 1 << QByteArray("{\"castMode\":1}\n{\"castMode\":2}\n{\"stopCast\":1}\n{\"castMode\":0}\n")
        << QStringList{"auth castMode 1", "auth castMode 2", "code 5"} << QStringList{} << QByteArrayList{};
    QTest::newRow("an invitation, a stop, an invitation: the first answered, the rest skipped")
        << 1 << QByteArray("{\"inviteCast\":\"A\"}\n{\"stopCast\":1}\n{\"inviteCast\":\"B\"}\n")
        << QStringList{"confirmInvitateCast", "code 5"} << QStringList{}
        << QByteArrayList{line("{    \"replyCastInvite\": 1}")};
    QTest::newRow("invitations asked: the latest inviter on the open prompt")
        << 0 << QByteArray("{\"inviteCast\":\"Room 1\"}\n{\"inviteCast\":\"Room 2\"}\n")
        << QStringList{} << QStringList{"0:Room 2Invitation for sharing screen"} << QByteArrayList{};
}

void TestMessenger::aReadLineByLine()
{
    QFETCH(int, autoaccept);
    QFETCH(QByteArray, read);
    QFETCH(QStringList, events);
    QFETCH(QStringList, prompts);
    QFETCH(QByteArrayList, answers);

    setAutoaccept(autoaccept);
    QVERIFY(connectMessenger());
    m_peer.push(read);
    // The rest of a read after a stop is not examined: the marker must come in a read of its
    // own, after the row's (on a busy machine both may wait in the socket for one read).
    if (!events.isEmpty())
        QVERIFY(QTest::qWaitFor([&] { return m_log->events.contains(events.last()); }, 30000));
    QVERIFY(syncWithMarker());
    QCOMPARE(m_log->events, events);
    QCOMPARE(visiblePrompts(), prompts);
    QCOMPARE(m_peer.commandLines(), answers);
    if (DialogPublic* prompt = visiblePrompt())
        prompt->stopAndClose();
}

// A receiver that sends far more than one read takes, then nothing: every line is handled,
// in reads of a bounded size with other events of the loop between them, and the last
// line comes through without any further bytes to wake the socket.
void TestMessenger::burstIsReadInBoundedTurns()
{
    QVERIFY(connectMessenger());
    keepPeerAlive(m_messenger.get());
    auto* socketOwner = m_messenger->findChild<SocketOwner*>();
    QVERIFY(socketOwner);
    int turns = 0;
    QTimer everyTurn;
    connect(&everyTurn, &QTimer::timeout, [&] { ++turns; });
    everyTurn.start(0);
    QList<int> readSizes;
    QList<int> turnsAtRead;
    connect(socketOwner, &SocketOwner::receCmd, [&](const QString& lines) {
        readSizes << lines.toUtf8().size();
        turnsAtRead << turns;
    });

    QByteArray burst;
    for (int i = 0; burst.size() < 2 * 1024 * 1024; ++i)
        burst += "{\"deviceName\":\"Room " + QByteArray::number(i) + "\",\"castState\":" + QByteArray::number(i % 4) + "}\n";
    burst += "{\"deviceName\":\"Last room\",\"castState\":1}\n";
    m_peer.push(burst);
    QVERIFY2(waitWhileProgressing([&] { return m_log->events.contains(QStringLiteral("auth name Last room")); },
                                  [&] { return int(m_log->events.size()); }, 60000),
             qPrintable(QStringLiteral("no line came through for 60 s after %1 events").arg(m_log->events.size())));
    everyTurn.stop();

    QCOMPARE(m_log->events.mid(m_log->events.size() - 2), (QStringList{"auth name Last room", "auth castState 1"}));
    QVERIFY(readSizes.size() >= burst.size() / SocketOwner::kBytesPerTurn);
    // A read hands on at most its bytes and the start of a line that the read before began.
    for (int size : readSizes)
        QVERIFY2(size <= SocketOwner::kBytesPerTurn + 64, qPrintable(QString::number(size)));
    // Other timers of the loop ran between the reads (two reads may share a pass of the loop
    // when the socket woke it first).
    QVERIFY2(turnsAtRead.last() - turnsAtRead.first() >= (readSizes.size() - 1) / 2,
             qPrintable(QStringLiteral("%1 turns for %2 reads").arg(turnsAtRead.last() - turnsAtRead.first()).arg(readSizes.size())));
}

// Bursts of invitations in two reads (ten each, as a receiver that keeps sending them),
// accepted by themselves: the first is answered at once; the others wait their turn (a second after it), and each gives way to a later one
// that has arrived meanwhile, so the last one is answered when its turn comes. A withdrawal
// after it comes too late for it, as it would line by line. Put to the user, the open prompt
// shows the latest inviter and answers once.
void TestMessenger::invitationBursts_data()
{
    QTest::addColumn<int>("autoaccept");
    QTest::addColumn<bool>("withdrawn");
    QTest::addColumn<int>("atOnce");   // answers right after the burst
    QTest::addColumn<int>("answers");  // in all, once the spacing allows

    QTest::newRow("accepted at once, the last a second later") << 1 << false << 1 << 2;
    QTest::newRow("accepted at once, then withdrawn") << 1 << true << 1 << 2;
    QTest::newRow("one prompt answers them all") << 0 << false << 0 << 1;
}

void TestMessenger::invitationBursts()
{
    QFETCH(int, autoaccept);
    QFETCH(bool, withdrawn);
    QFETCH(int, atOnce);
    QFETCH(int, answers);

    setAutoaccept(autoaccept);
    QVERIFY(connectMessenger());
    QByteArrayList reads{QByteArray(), QByteArray()};
    for (int i = 1; i <= 20; ++i)
        reads[i > 10] += "{\"inviteCast\":\"Room " + QByteArray::number(i) + "\"}\n";
    if (withdrawn)
        reads[1] += "{\"cancelCastInvite\":1}\n";
    pushSegments(reads);
    const QByteArray accepted = line("{    \"replyCastInvite\": 1}");
    QByteArrayList expected;
    for (int i = 0; i < atOnce; ++i)
        expected << accepted;
    QCOMPARE(m_peer.commandLines(), expected);
    if (autoaccept == 0) {
        QTRY_COMPARE(visiblePrompts(), QStringList{QStringLiteral("0:Room 20Invitation for sharing screen")});
        QTest::mouseClick(visiblePrompt()->findChild<QPushButton*>(QStringLiteral("btn_ok")), Qt::LeftButton);
    }
    // Everything the reads held has been handled once a marker behind them comes through.
    QVERIFY(syncWithMarker());
    expected.clear();
    QStringList confirmed;
    for (int i = 0; i < answers; ++i) {
        expected << accepted;
        confirmed << QStringLiteral("confirmInvitateCast");
    }
    QTRY_COMPARE(m_peer.commandLines(), expected);
    QCOMPARE(m_log->events, confirmed);
    QCOMPARE(visiblePrompts(), QStringList{});
}

// The receiver withdraws its invitation and invites again in one read: the withdrawal
// closes the prompt in its place, and the new invitation opens it anew (its own ten
// seconds), rather than renaming the old one.
void TestMessenger::aWithdrawalClosesThePromptBeforeTheNextInvitation()
{
    setAutoaccept(0);
    QVERIFY(connectMessenger());
    m_peer.push("{\"inviteCast\":\"Room 1\"}\n");
    QVERIFY(syncWithMarker());
    DialogPublic* prompt = visiblePrompt();
    QVERIFY(prompt);
    QTRY_VERIFY(prompt->isVisible());
    int hidden = 0;
    int shown = 0;
    EventCounter hides(prompt, {QEvent::Hide}, &hidden);
    EventCounter shows(prompt, {QEvent::Show}, &shown);
    m_peer.push("{\"cancelCastInvite\":1}\n{\"inviteCast\":\"Room 2\"}\n");
    QVERIFY(syncWithMarker());
    QCOMPARE(visiblePrompts(), QStringList{QStringLiteral("0:Room 2Invitation for sharing screen")});
    QCOMPARE(hidden, 1);
    QCOMPARE(shown, 1);
    visiblePrompt()->stopAndClose();
    QCOMPARE(m_peer.commandLines(), QByteArrayList{});
}

// A receiver that sends invitations and does not read what it is sent: once the answers
// waiting for it pass the bound, nothing more is read from it, so neither the answers nor
// its lines pile up here (they wait in TCP). When it reads again, the rest is taken in and
// answered.
void TestMessenger::aReceiverThatDoesNotReadIsNotReadEither()
{
    // A peer of its own, whose TCP takes in little for it.
    ControlPeer stingy;
    const QString address = stingy.listen(4096);
    QVERIFY(!address.isEmpty());
    ControlChannelPacing pacing;
    pacing.invitationSpacingMs = 0; // every invitation answered: the answers come as fast as the lines
    pacing.unwrittenBytes = 16 * 1024;
    m_messenger = std::make_unique<Messenger>(address, &m_window, pacing);
    m_log = std::make_unique<EventLog>(m_messenger.get());
    m_messenger->requestConnect();
    QTRY_VERIFY(stingy.connected());
    keepPeerAlive(m_messenger.get());
    stingy.holdReading(true);
    QByteArray flood;
    int invitations = 0;
    for (; flood.size() < 4 * 1024 * 1024; ++invitations)
        flood += "{\"inviteCast\":\"Room " + QByteArray::number(invitations) + "\"}\n";
    stingy.push(flood);
    auto answered = [&] { return int(m_log->events.count(QStringLiteral("confirmInvitateCast"))); };
    // The Messenger goes on until what it wrote fills what TCP holds (megabytes on loopback),
    // then stops taking lines: the answers stand still before all are answered. A busy
    // machine takes minutes to get there; the wait lasts as long as the answers keep coming.
    int seen = -1;
    QElapsedTimer still;
    QVERIFY(QTest::qWaitFor([&] {
        if (answered() != seen) {
            seen = answered();
            still.start();
        }
        return seen == invitations || still.elapsed() > (seen > 0 ? 3000 : 60000);
    }, std::numeric_limits<int>::max()));
    QVERIFY2(seen > 0, "no invitation answered within 60 s");
    auto* socket = m_messenger->findChild<QTcpSocket*>();
    QVERIFY(socket);
    QVERIFY2(seen < invitations, qPrintable(QStringLiteral("all %1 answered").arg(seen)));
    // What waits is the bound, and beyond it at most the answers to the lines that were
    // read already (at most the lines that hold reading and one read more; no invitation
    // line is shorter than 20 bytes).
    const qint64 readAlready = Messenger::kWaitingBytes + SocketOwner::kBytesPerTurn;
    const qint64 answersBeyond = readAlready / 20 * line("{    \"replyCastInvite\": 1}").size();
    QVERIFY2(socket->bytesToWrite() <= pacing.unwrittenBytes + answersBeyond,
             qPrintable(QStringLiteral("%1 bytes wait to be written").arg(socket->bytesToWrite())));
    stingy.holdReading(false);
    // Both ways the windows were closed for as long as the hold lasted (minutes in a
    // sanitizer build on a busy machine), and TCP probes a closed window at intervals that
    // double up to its longest retransmission interval, two minutes. A window that reopens by
    // a little is not always announced (seen: the sender probing with a growing interval while
    // the channel read), so the next bytes may wait that long for a probe (seen after a hold
    // of 2.5 min: the next probes due in 1 min 3 s and 1 min 20 s). The wait for progress
    // lasts longer than that.
    const int tcpLongestProbeMs = 120 * 1000;
    const int stillMs = tcpLongestProbeMs + 30 * 1000;
    QVERIFY2(waitWhileProgressing([&] { return answered() == invitations; }, answered, stillMs),
             qPrintable(QStringLiteral("%1 of %2 answered, none for %3 s").arg(answered()).arg(invitations)
                            .arg(stillMs / 1000)));
    m_log.reset();
    m_messenger.reset();
}

// A receiver alternating its answers to a request: each line changes the message, but the
// prompt stays on the screen from the waiting page to the last message, never hidden and
// shown again per line (each a round with the window manager).
void TestMessenger::alternatingAnswersKeepThePromptOnScreen()
{
    QVERIFY(connectMessenger());
    m_messenger->Send_connect_messages(CAST_ASK_CAST);
    DialogPublic* prompt = visiblePrompt();
    QVERIFY(prompt);
    QTRY_VERIFY(prompt->isVisible());
    int shownOrHidden = 0;
    EventCounter counter(prompt, {QEvent::Show, QEvent::Hide}, &shownOrHidden);
    QByteArray answers;
    for (int i = 0; i < 1000; ++i)
        answers += i % 2 ? "{\"replyCastRequest\":2}\n" : "{\"replyCastRequest\":0}\n";
    m_peer.push(answers);
    QVERIFY(syncWithMarker());
    QCOMPARE(visiblePrompts(), QStringList{QStringLiteral("2:Request timed out!")});
    QVERIFY(prompt->isVisible());
    QCOMPARE(shownOrHidden, 0);
}

// An inviter's name of any length takes one line of the prompt: the prompt keeps its size
// and its buttons, and still says what it asks.
void TestMessenger::longInviterName()
{
    TVC_REQUIRE_DESKTOP_SANS();
    setAutoaccept(0);
    QVERIFY(connectMessenger());
    const QSize size = DialogPublic().size();
    m_peer.push("{\"inviteCast\":\"" + QByteArray("Room ").repeated(1000) + "\"}\n");
    QVERIFY(syncWithMarker());
    DialogPublic* prompt = visiblePrompt();
    QVERIFY(prompt);
    QCOMPARE(prompt->size(), size);
    auto* message = prompt->findChild<QLabel*>(QStringLiteral("label_msg"));
    QVERIFY(message->text().startsWith(QStringLiteral("Room Room")));
    QVERIFY(message->text().endsWith(QChar(0x2026) + QStringLiteral("Invitation for sharing screen")));
    // The name, ellipsis included, takes no more than one line of the message, and the
    // whole message fits the room the prompt gives it.
    const QString name = message->text().left(message->text().indexOf(QChar(0x2026)) + 1);
    const int nameWidth = message->fontMetrics().horizontalAdvance(name);
    QVERIFY2(nameWidth <= message->contentsRect().width(),
             qPrintable(QStringLiteral("the name takes %1 px of a %2 px line").arg(nameWidth).arg(message->width())));
    QVERIFY(message->heightForWidth(message->width()) <= message->height());
    QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("btn_cancel")), Qt::LeftButton);
    QVERIFY(syncWithMarker());
    QCOMPARE(m_peer.commandLines(), QByteArrayList{line("{    \"replyCastInvite\": 0}")});
}

void TestMessenger::renameSendsFreshReport()
{
    QVERIFY(connectMessenger());
    setIniClientName(QStringLiteral("Meeting PC"));
    setIniValue(QStringLiteral("/other/isTouchable"), QStringLiteral("0"));
    m_messenger->Devicenamechange();
    m_messenger->sendreportClientInfo();
    const QByteArray fresh = "\"clientName\": \"Meeting PC\",    \"clientType\": 6,    \"isTouchable\": 0,";
    const QByteArray prepared = "\"clientName\": \"PC-1\",    \"clientType\": 6,    \"isTouchable\": 1,";
    // The rename sends the new values; the prepared report keeps those of construction.
    auto freshThenPrepared = [&] {
        int at = 0;
        while (at < m_peer.lines.size() && !m_peer.lines.at(at).contains(fresh))
            ++at;
        return at + 1 < m_peer.lines.size() && m_peer.lines.at(at + 1).contains(prepared);
    };
    QTRY_VERIFY(freshThenPrepared());
}

void TestMessenger::deletingRemovesPrompts()
{
    setAutoaccept(0);
    QVERIFY(connectMessenger());
    m_messenger->Send_connect_messages(CAST_ASK_CAST);
    m_peer.push("{\"inviteCast\":\"Room 2\"}\n");
    QVERIFY(syncWithMarker());
    QCOMPARE(visiblePrompts().size(), 2);
    m_log.reset();
    m_messenger.reset();
    QCOMPARE(visiblePrompts(), QStringList{});
    // The connection was dropped with it, without a "disconnect" message.
    QTRY_VERIFY(!m_peer.connected());
    QVERIFY(!m_peer.lines.contains(line("{    \"disconnect\": \"N\"}")));
}

QTEST_MAIN(TestMessenger)
#include "tst_messenger.moc"
