// The reverse-control receiver against a real TCP peer on loopback, with a recorder in
// place of the X server: which injections each message makes, messages split across
// reads, input during a pause, and that nothing the receiver pressed stays down.
#include "RecordingInjector.h"
#include "pointercontrl.h"
#include "rfbtestmessages.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// Sent after the messages under test: once its move is recorded, everything before it
// has been handled. A wheel message without a turn: it moves, and is not folded with the
// moves before it.
const QByteArray marker = pointerMessage(5, 8, 0, 0, 0);
const QString markerOp = QStringLiteral("move 0 0");

// A receiver on loopback and a pointercontrl connected to it, on a 1366x768 screen.
struct Link {
    QTcpServer server;
    RecordingInjector injector;
    std::unique_ptr<pointercontrl> control;
    QTcpSocket* peer = nullptr;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        control.reset(new pointercontrl(QStringLiteral("127.0.0.1"), &injector,
                                        [] { return QSize(1366, 768); }, server.serverPort()));
        if (!server.waitForNewConnection(5000))
            return false;
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }

    void send(const QByteArray& bytes)
    {
        peer->write(bytes);
        peer->flush();
    }

    // Sends the marker and returns what was injected before it (empty on time-out).
    QStringList handled()
    {
        send(marker);
        if (!QTest::qWaitFor([this] { return injector.last() == markerOp; }, 5000))
            return {QStringLiteral("<marker not handled>")};
        QStringList ops = injector.ops();
        ops.removeLast();
        injector.clear();
        return ops;
    }
};

} // namespace

class TestPointercontrl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Each message writes several debug lines; the recorder says what happened.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    }

    void injectsWhatEachMessageAsks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");

        // Keys: only the listed editing, navigation, keypad, function and modifier keys.
        QTest::newRow("Return down") << keyMessage(0xFF0D, true) << QStringList{"key ff0d down"};
        QTest::newRow("Return up") << keyMessage(0xFF0D, false) << QStringList{"key ff0d up"};
        QTest::newRow("any non-zero down flag") << QByteArray::fromHex("048000000000ff0d")
                                                << QStringList{"key ff0d down"};
        QTest::newRow("F24") << keyMessage(0xFFD5, true) << QStringList{"key ffd5 down"};
        QTest::newRow("KP_Begin") << keyMessage(0xFF9D, true) << QStringList{"key ff9d down"};
        QTest::newRow("Alt_R") << keyMessage(0xFFEA, true) << QStringList{"key ffea down"};
        QTest::newRow("letter a ignored") << keyMessage(0x61, true) << QStringList{};
        QTest::newRow("digit 1 ignored") << keyMessage(0x31, true) << QStringList{};
        QTest::newRow("space ignored") << keyMessage(0x20, true) << QStringList{};
        QTest::newRow("Super_R not listed") << keyMessage(0xFFEC, true) << QStringList{};

        // Network-order pointer events: (1405, 703) of 1920x1080 is (999, 499) on 1366x768.
        QTest::newRow("5/0 move, left up") << pointerMessage(5, 0, 1405, 703)
                                           << QStringList{"move 999 499", "button 0 up"};
        QTest::newRow("5/1 move, left down") << pointerMessage(5, 1, 1405, 703)
                                             << QStringList{"move 999 499", "button 0 down"};
        QTest::newRow("5/2 nothing, not even a move") << pointerMessage(5, 2, 1405, 703) << QStringList{};
        QTest::newRow("5/3 move") << pointerMessage(5, 3, 960, 540) << QStringList{"move 683 384"};
        QTest::newRow("5/4 right click") << pointerMessage(5, 4, 1405, 703)
                                         << QStringList{"move 999 499", "button 2 down", "button 2 up"};
        QTest::newRow("5/5 left click") << pointerMessage(5, 5, 1405, 703)
                                        << QStringList{"move 999 499", "button 0 down", "button 0 up"};
        QTest::newRow("5/8 wheel up") << pointerMessage(5, 8, 1405, 703, 120)
                                      << QStringList{"move 999 499", "button 3 down", "button 3 up"};
        QTest::newRow("5/8 wheel high byte only") << pointerMessage(5, 8, 1405, 703, 0x0100)
                                                  << QStringList{"move 999 499", "button 3 down", "button 3 up"};
        QTest::newRow("5/8 wheel 0 only moves") << pointerMessage(5, 8, 1405, 703, 0) << QStringList{"move 999 499"};
        QTest::newRow("5/16 wheel down") << pointerMessage(5, 16, 1405, 703, 120)
                                         << QStringList{"move 999 499", "button 4 down", "button 4 up"};
        QTest::newRow("5/16 wheel 0 only moves") << pointerMessage(5, 16, 1405, 703, 0) << QStringList{"move 999 499"};
        QTest::newRow("5/7 unknown code") << pointerMessage(5, 7, 1405, 703) << QStringList{};

        // Little-endian pointer events from a Windows receiver: rounded, so (1000, 500).
        QTest::newRow("6/0 move, left down") << pointerMessage(6, 0, 1405, 703)
                                             << QStringList{"move 1000 500", "button 0 down"};
        QTest::newRow("6/1 move, left up") << pointerMessage(6, 1, 1405, 703)
                                           << QStringList{"move 1000 500", "button 0 up"};
        QTest::newRow("6/2 move") << pointerMessage(6, 2, 960, 540) << QStringList{"move 683 384"};
        QTest::newRow("6/4 move, right down") << pointerMessage(6, 4, 1405, 703)
                                              << QStringList{"move 1000 500", "button 2 down"};
        QTest::newRow("6/8 move, right up") << pointerMessage(6, 8, 1405, 703)
                                            << QStringList{"move 1000 500", "button 2 up"};
        QTest::newRow("6/16 wheel up") << pointerMessage(6, 16, 1405, 703, 1)
                                       << QStringList{"move 1000 500", "button 3 down", "button 3 up"};
        QTest::newRow("6/3 wheel down") << pointerMessage(6, 3, 1405, 703, 1)
                                        << QStringList{"move 1000 500", "button 4 down", "button 4 up"};
        QTest::newRow("6/3 wheel 0 only moves") << pointerMessage(6, 3, 1405, 703, 0) << QStringList{"move 1000 500"};
        QTest::newRow("6/5 unknown code") << pointerMessage(6, 5, 1405, 703) << QStringList{};

        QTest::newRow("type 2 ignored") << pointerMessage(2, 1, 1405, 703) << QStringList{};
        QTest::newRow("type 3 ignored") << pointerMessage(3, 1, 1405, 703) << QStringList{};
        QTest::newRow("type 0 ignored") << QByteArray(8, '\0') << QStringList{};

        QTest::newRow("three messages in one read")
            << keyMessage(0xFFBE, true) + pointerMessage(5, 3, 1405, 703) + keyMessage(0xFFBE, false)
            << QStringList{"key ffbe down", "move 999 499", "key ffbe up"};
    }

    void injectsWhatEachMessageAsks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        Link link;
        QVERIFY(link.open());
        link.send(bytes);
        QCOMPARE(link.handled(), expected);
    }

    void splitMessagesAreHandledOnce_data()
    {
        QTest::addColumn<int>("firstPart");
        QTest::newRow("3+13") << 3;
        QTest::newRow("1+15") << 1;
        QTest::newRow("7+9") << 7;
        QTest::newRow("8+8") << 8;
        QTest::newRow("11+5") << 11;
        QTest::newRow("15+1") << 15;
    }

    void splitMessagesAreHandledOnce()
    {
        QFETCH(int, firstPart);
        Link link;
        QVERIFY(link.open());
        const QByteArray bytes = keyMessage(0xFF0D, true) + keyMessage(0xFF0D, false);
        link.send(bytes.left(firstPart));
        // The gap lets the first part arrive and be looked at on its own.
        QTest::qWait(150);
        const QStringList beforeRest = link.injector.ops();
        link.send(bytes.mid(firstPart));
        QCOMPARE(beforeRest.size(), firstPart / 8);
        QCOMPARE(link.handled(), (QStringList{"key ff0d down", "key ff0d up"}));
    }

    void floodIsReadToTheEnd()
    {
        Link link;
        QVERIFY(link.open());
        // Far more than the receiver end buffers: reading must go on as the buffer drains.
        QByteArray flood;
        for (int i = 0; i < 20000; ++i)
            flood += keyMessage(0x61, i % 2 == 0);
        link.send(flood + keyMessage(0xFF0D, true) + keyMessage(0xFF0D, false));
        QCOMPARE(link.handled(), (QStringList{"key ff0d down", "key ff0d up"}));
    }

    // A receiver moving the pointer faster than anyone needs: runs of moves come out as their
    // last position, every other message in its place, and nothing stays pressed.
    void movesAreFoldedOthersKeepTheirPlace()
    {
        Link link;
        QVERIFY(link.open());
        QByteArray moves;
        for (int i = 0; i < 1000; ++i)
            moves += pointerMessage(5, 3, quint16(i), quint16(i));
        QByteArray winMoves;
        for (int i = 0; i < 1000; ++i)
            winMoves += pointerMessage(6, 2, quint16(1000 - i), 7);
        link.send(moves + keyMessage(0xFFBE, true) + winMoves + pointerMessage(5, 1, 1405, 703) + moves
                  + pointerMessage(5, 0, 1405, 703) + keyMessage(0xFFBE, false) + moves + winMoves);
        const QStringList ops = link.handled();

        QStringList others;
        int moveOps = 0;
        for (int i = 0; i < ops.size(); ++i) {
            if (!ops.at(i).startsWith(QLatin1String("move "))) {
                others << ops.at(i);
                continue;
            }
            ++moveOps;
        }
        QCOMPARE(others, (QStringList{"key ffbe down", "button 0 down", "button 0 up", "key ffbe up"}));
        // Each message that is not a move comes right after the last move before it.
        const int keyDown = ops.indexOf(QStringLiteral("key ffbe down"));
        QCOMPARE(ops.at(keyDown - 1), QStringLiteral("move 710 710")); // (999, 999) on 1366x768
        const int leftDown = ops.indexOf(QStringLiteral("button 0 down"));
        QCOMPARE(ops.at(leftDown - 2), QStringLiteral("move 1 5"));    // (1, 7), Windows order
        QCOMPARE(ops.at(leftDown - 1), QStringLiteral("move 999 499"));
        QCOMPARE(ops.last(), QStringLiteral("move 1 5"));
        // 5000 moves were sent; folding leaves far fewer (a run split across reads gives one
        // move per read).
        QVERIFY2(moveOps < 500, qPrintable(QString::number(moveOps)));
    }

    void inputDuringPauseIsDroppedNotReplayed()
    {
        Link link;
        QVERIFY(link.open());
        link.send(pointerMessage(5, 1, 1405, 703) + keyMessage(0xFFE1, true));
        QCOMPARE(link.handled(), (QStringList{"move 999 499", "button 0 down", "key ffe1 down"}));

        link.control->setPaused(true);
        QVERIFY(link.control->isPaused());
        // What the receiver held is let go at once: its release would come during the pause.
        QTRY_COMPARE(link.injector.ops(), (QStringList{"button 0 up", "key ffe1 up"}));
        link.injector.clear();

        link.send(keyMessage(0xFF0D, true) + pointerMessage(5, 8, 100, 100, 1) + pointerMessage(6, 4, 5, 5)
                  + keyMessage(0xFF0D, false));
        // Time for the paused input to arrive, so that it is there to be replayed if it were kept.
        QTest::qWait(200);
        QCOMPARE(link.injector.ops(), QStringList{});

        link.control->setPaused(false);
        QVERIFY(!link.control->isPaused());
        link.send(keyMessage(0xFFC2, true) + keyMessage(0xFFC2, false));
        QCOMPARE(link.handled(), (QStringList{"key ffc2 down", "key ffc2 up"}));
    }

    void heldInputIsReleasedWhenReceiverCloses()
    {
        Link link;
        QVERIFY(link.open());
        // Left and Shift stay down; right goes down and up again (Windows form).
        link.send(pointerMessage(5, 1, 10, 10) + keyMessage(0xFFE1, true) + pointerMessage(6, 4, 10, 10)
                  + pointerMessage(6, 8, 10, 10));
        QCOMPARE(link.handled().size(), 7);
        link.peer->disconnectFromHost();
        QTRY_COMPARE(link.injector.ops(), (QStringList{"button 0 up", "key ffe1 up"}));
        link.control.reset();
        QCOMPARE(link.injector.ops(), (QStringList{"button 0 up", "key ffe1 up"}));
    }

    void heldInputIsReleasedWhenDestroyed()
    {
        Link link;
        QVERIFY(link.open());
        link.send(pointerMessage(6, 4, 10, 10) + keyMessage(0xFFE3, true) + keyMessage(0xFFE9, true)
                  + keyMessage(0xFFE9, false));
        QCOMPARE(link.handled().size(), 5);
        link.control.reset();
        QCOMPARE(link.injector.ops(), (QStringList{"button 2 up", "key ffe3 up"}));
    }

    void unreachableReceiverLeavesItIdle()
    {
        QTcpServer placeholder;
        QVERIFY(placeholder.listen(QHostAddress::LocalHost, 0));
        const quint16 closedPort = placeholder.serverPort();
        placeholder.close();
        RecordingInjector injector;
        QElapsedTimer timer;
        timer.start();
        {
            pointercontrl control(QStringLiteral("127.0.0.1"), &injector, [] { return QSize(1366, 768); },
                                  closedPort);
            QTest::qWait(100);
        }
        QVERIFY(timer.elapsed() < 3000);
        QCOMPARE(injector.ops(), QStringList{});
    }
};

QTEST_MAIN(TestPointercontrl)
#include "tst_pointercontrl.moc"
