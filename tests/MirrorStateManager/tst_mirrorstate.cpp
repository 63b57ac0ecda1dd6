// The mirror-state channel: its keyword parser, and the manager on its own thread against a
// real TCP peer on a loopback address of its own.
#include "mirrorstatemanager.h"
#include "mirrorstateparser.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "testutil/loopback.h"

#include <memory>

namespace {

// Drawn at start: other suites may run at the same time.
QString g_peerAddress;
// The loop in initTestCase() keeps this different from g_peerAddress, so a manager given this
// address cannot reach m_peer.
QString g_noListenerAddress;

// One write by the peer. The pause comes before the write, so a second entry with 150 or 200 ms
// gives the manager time to read the first on its own; 0 writes at once.
struct Send {
    QByteArray bytes;
    int pauseBeforeMs;
};

} // namespace

// addColumn() and QFETCH handle values by their meta type, so both list types are declared here,
// ahead of the test functions that use them.
Q_DECLARE_METATYPE(QList<int>)
Q_DECLARE_METATYPE(QList<Send>)

class TestMirrorState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parser_data();
    void parser();
    void keywords_data();
    void keywords();
    void deleteWithoutListenerReturnsPromptly();
    void deleteWhileConnectedReturnsPromptly();
    void receiverClosesAndStaysSilent();

private:
    // Accepts the manager's connection on the peer server.
    std::unique_ptr<QTcpSocket> acceptManager();

    // One server for the whole suite, listening from initTestCase() on. A test that connects a
    // manager to it must also take that connection, or the next acceptManager() would be handed
    // the old one.
    QTcpServer m_peer;
};

void TestMirrorState::initTestCase()
{
    // An empty address means that listening failed. A failure in initTestCase() makes QtTest skip
    // the test functions, so none of them runs without a peer.
    g_peerAddress = testutil::listenOnFreeLoopback(m_peer, MirrorStateManager::kPort);
    QVERIFY2(!g_peerAddress.isEmpty(), qPrintable(m_peer.errorString()));
    // Two random draws can give the same address, and then the manager would find a listener where
    // the test needs none.
    do
        g_noListenerAddress = testutil::randomLoopbackAddress();
    while (g_noListenerAddress == g_peerAddress);
}

void TestMirrorState::parser_data()
{
    // Each entry of "reads" is one call of feed(), and "keywords" holds the result expected after
    // that call, NoKeyword included, so both lists have the same length.
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QList<int>>("keywords");
    using P = MirrorStateParser;

    QTest::newRow("stop") << QByteArrayList{"STOP_MIRROR"} << QList<int>{P::StopMirror};
    QTest::newRow("disconnect") << QByteArrayList{"DISCONNECT_MIRROR"} << QList<int>{P::DisconnectMirror};
    QTest::newRow("pause") << QByteArrayList{"PAUSE_MIRROR\n"} << QList<int>{P::PauseMirror};
    QTest::newRow("resume") << QByteArrayList{"xxRESUME_MIRRORyy"} << QList<int>{P::ResumeMirror};
    // The position in the block does not decide: PAUSE_MIRROR comes first, yet StopMirror is the
    // one result expected.
    QTest::newRow("pause and stop in one block: stop acts")
        << QByteArrayList{"PAUSE_MIRROR STOP_MIRROR"} << QList<int>{P::StopMirror};
    QTest::newRow("resume before disconnect in one block: disconnect acts")
        << QByteArrayList{"RESUME_MIRROR DISCONNECT_MIRROR"} << QList<int>{P::DisconnectMirror};
    QTest::newRow("lower case is no keyword") << QByteArrayList{"stop_mirror"} << QList<int>{P::NoKeyword};
    QTest::newRow("split in two") << QByteArrayList{"STOP_", "MIRROR"} << QList<int>{P::NoKeyword, P::StopMirror};
    QTest::newRow("split after the first byte")
        << QByteArrayList{"S", "TOP_MIRROR"} << QList<int>{P::NoKeyword, P::StopMirror};
    QTest::newRow("split in three")
        << QByteArrayList{"DISC", "ONNECT_MIR", "ROR"} << QList<int>{P::NoKeyword, P::NoKeyword, P::DisconnectMirror};
    // The first read gives PauseMirror and still leaves "STO" to carry over; "P_MIRROR" then
    // completes STOP_MIRROR.
    QTest::newRow("keyword, then the start of another")
        << QByteArrayList{"PAUSE_MIRROR STO", "P_MIRROR"} << QList<int>{P::PauseMirror, P::StopMirror};
    QTest::newRow("a whole keyword is found once")
        << QByteArrayList{"RESUME_MIRROR", "x", "RESUME_MIRROR"}
        << QList<int>{P::ResumeMirror, P::NoKeyword, P::ResumeMirror};
    // STOP_MIRROR ends in R, the first letter of RESUME_MIRROR. Should that R be carried, the next
    // search sees "RRESUME_MIRROR", which must still give one resume and no second stop.
    QTest::newRow("keyword ending in the start of another: each once")
        << QByteArrayList{"STOP_MIRROR", "RESUME_MIRROR"} << QList<int>{P::StopMirror, P::ResumeMirror};
    // After "x" the text can no longer grow into PAUSE_MIRROR. Dropping just the "x" and keeping
    // "PAUSE_MI" would wrongly find a pause once "RROR" arrives.
    QTest::newRow("broken start is forgotten")
        << QByteArrayList{"PAUSE_MI", "x", "RROR"} << QList<int>{P::NoKeyword, P::NoKeyword, P::NoKeyword};
    QTest::newRow("unknown text") << QByteArrayList{"HELLO", "WORLD"} << QList<int>{P::NoKeyword, P::NoKeyword};
}

void TestMirrorState::parser()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QList<int>, keywords);

    // One parser takes all reads of a row, because the start of a split keyword has to survive
    // from one feed() to the next. The bound below is the 17 bytes of DISCONNECT_MIRROR, so at
    // most 16 may wait.
    MirrorStateParser parser;
    QList<int> found;
    for (const QByteArray& read : reads) {
        found << MirrorStateParser::firstKeyword(parser.feed(read));
        // What waits for the next read is only ever the start of one keyword.
        QVERIFY(parser.carriedBytes() < int(qstrlen("DISCONNECT_MIRROR")));
    }
    QCOMPARE(found, keywords);
}

std::unique_ptr<QTcpSocket> TestMirrorState::acceptManager()
{
    // Blocks for up to 5 seconds without needing the event loop. On a timeout the result is null,
    // so callers check it before they use the socket.
    if (!m_peer.waitForNewConnection(5000))
        return nullptr;
    // The server is the socket's QObject parent, but deleting the socket earlier is allowed: it
    // then leaves its parent. The connection thus ends with the test that accepted it.
    return std::unique_ptr<QTcpSocket>(m_peer.nextPendingConnection());
}

void TestMirrorState::keywords_data()
{
    // "running" and "state" are the manager's two values once everything has been read; "resumes"
    // counts its resume signals.
    QTest::addColumn<QList<Send>>("sends");
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("resumes");

    QTest::newRow("STOP_MIRROR") << QList<Send>{{"STOP_MIRROR", 0}} << 0 << 0 << 0;
    QTest::newRow("DISCONNECT_MIRROR") << QList<Send>{{"DISCONNECT_MIRROR", 0}} << 1 << 2 << 0;
    QTest::newRow("PAUSE_MIRROR") << QList<Send>{{"PAUSE_MIRROR", 0}} << 1 << 3 << 0;
    QTest::newRow("RESUME_MIRROR") << QList<Send>{{"RESUME_MIRROR", 0}} << 1 << 0 << 1;
    QTest::newRow("pause and stop in one block") << QList<Send>{{"PAUSE_MIRROR STOP_MIRROR", 0}} << 0 << 0 << 0;
    // RESUME_MIRROR raises the signal but leaves the state alone: the pause sets 3, the resume 150
    // ms later is counted, and 3 is still there at the end.
    QTest::newRow("resume after pause keeps 3")
        << QList<Send>{{"PAUSE_MIRROR", 0}, {"RESUME_MIRROR", 150}} << 1 << 3 << 1;
    QTest::newRow("keyword split across reads")
        << QList<Send>{{"STOP_", 0}, {"MIRROR", 200}} << 0 << 0 << 0;
    // The keyword sent after the unknown text shows that the manager goes on reading; without it,
    // a manager that had given up would look the same.
    QTest::newRow("unknown text ignored")
        << QList<Send>{{"stop_mirror, nothing to see", 0}, {"DISCONNECT_MIRROR", 150}} << 1 << 2 << 0;
    QTest::newRow("resume, then another read: one resume")
        << QList<Send>{{"RESUME_MIRROR", 0}, {"PAUSE_MIRROR", 150}} << 1 << 3 << 1;
}

void TestMirrorState::keywords()
{
    QFETCH(QList<Send>, sends);
    QFETCH(int, running);
    QFETCH(int, state);
    QFETCH(int, resumes);

    MirrorStateManager manager(g_peerAddress);
    int resumed = 0;
    // Queued to this object, the lambda runs on the test's thread while the waits below process
    // events, so a plain int is enough for the count.
    connect(&manager, &MirrorStateManager::signal_resume_mirror, this, [&resumed] { ++resumed; },
            Qt::QueuedConnection);
    std::unique_ptr<QTcpSocket> peer = acceptManager();
    QVERIFY(peer);
    for (const Send& send : sends) {
        if (send.pauseBeforeMs > 0)
            QTest::qWait(send.pauseBeforeMs);
        // write() may just fill the socket's buffer. Waiting until the bytes are written sends
        // them before the next pause starts, otherwise two sends could leave as one block.
        peer->write(send.bytes);
        QVERIFY(peer->waitForBytesWritten(2000));
    }
    // The three values may change at different moments, so the wait is for all of them together.
    auto matches = [&] {
        return manager.mirrorRunning.load() == running && manager.mirrorState.load() == state && resumed == resumes;
    };
    QTRY_VERIFY_WITH_TIMEOUT(matches(), 5000);
    // Nothing acts late or twice.
    QTest::qWait(200);
    QCOMPARE(manager.mirrorRunning.load(), running);
    QCOMPARE(manager.mirrorState.load(), state);
    QCOMPARE(resumed, resumes);
}

void TestMirrorState::deleteWithoutListenerReturnsPromptly()
{
    // Right after creating (the thread may not even run yet) and a little later (the
    // refused connection is over); many times, so that a race would show.
    for (int i = 0; i < 20; ++i) {
        // Started before the manager is created, so the limit of 1000 ms covers creation, the 20
        // ms wait of the odd rounds and the deletion.
        QElapsedTimer clock;
        clock.start();
        auto* manager = new MirrorStateManager(g_noListenerAddress);
        if (i % 2)
            QTest::qWait(20);
        delete manager;
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }
}

void TestMirrorState::deleteWhileConnectedReturnsPromptly()
{
    auto* manager = new MirrorStateManager(g_peerAddress);
    std::unique_ptr<QTcpSocket> peer = acceptManager();
    QVERIFY(peer);
    // Started after the connection is accepted, so that only the deletion is timed.
    QElapsedTimer clock;
    clock.start();
    delete manager;
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // The thread body closed its socket: the peer sees the end of the connection.
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
}

void TestMirrorState::receiverClosesAndStaysSilent()
{
    MirrorStateManager manager(g_peerAddress);
    std::unique_ptr<QTcpSocket> peer = acceptManager();
    QVERIFY(peer);
    peer->write("PAUSE_MIRROR");
    QVERIFY(peer->waitForBytesWritten(2000));
    // The pause has to take effect before the peer closes; the checks after the close then show
    // that losing the peer changes neither value.
    QTRY_COMPARE(manager.mirrorState.load(), 3);
    peer->close();
    QTest::qWait(200);
    QCOMPARE(manager.mirrorRunning.load(), 1);
    QCOMPARE(manager.mirrorState.load(), 3);
    // The manager does not connect again.
    QVERIFY(!m_peer.waitForNewConnection(300));
}

QTEST_GUILESS_MAIN(TestMirrorState)
#include "tst_mirrorstate.moc"
