// The pointer position sender against a UDP listener on loopback, with a recorder in
// place of the X server: the datagram layout, the scaling, the pace, pause and stop.
#include "RecordingInjector.h"
#include "desktop_mouse.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

// Gives each test its own loopback socket, recorder and sender, so no state carries over between
// tests. The sender holds a pointer to the injector, so member order matters: members are
// destroyed in reverse, which ends the sender before the injector and the socket go.
struct Listener {
    QUdpSocket socket;
    RecordingInjector injector;
    std::unique_ptr<desktop_mouse> sender;

    // Binding to port 0 lets the system pick a free port, so the bind must come before the sender
    // is built with that port. Nothing is sent until the test calls startSendMouse().
    bool open(QSize screen = QSize(1366, 768))
    {
        if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
            return false;
        // The size is captured by value because the sender keeps asking for it after open() has
        // returned.
        sender.reset(new desktop_mouse(QStringLiteral("127.0.0.1"), &injector, [screen] { return screen; },
                                       socket.localPort()));
        return true;
    }

    // Returns an empty array on time-out. Datagrams already queued are taken first, in arrival
    // order, so a result may be older than the latest change a test made.
    QByteArray next(int timeoutMs = 2000)
    {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(timeoutMs))
            return {};
        return socket.receiveDatagram().data();
    }

    // Datagrams that arrive within the time.
    int countFor(int ms)
    {
        int count = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (socket.hasPendingDatagrams() || socket.waitForReadyRead(int(ms - timer.elapsed()))) {
                socket.receiveDatagram();
                ++count;
            }
        }
        return count;
    }

    void drain()
    {
        while (socket.hasPendingDatagrams())
            socket.receiveDatagram();
    }
};

// Reads the 32-bit word at byte 4 * index: index 2 starts at byte 8, where 7f 07 00 00 gives
// 0x077f = 1919. The datagram must reach past that word, as the length is not checked here.
quint32 field(const QByteArray& datagram, int index)
{
    return qFromLittleEndian<quint32>(datagram.constData() + 4 * index);
}

} // namespace

class TestDesktopMouse : public QObject
{
    Q_OBJECT

private slots:
    void datagramLayout()
    {
        Listener l;
        l.injector.setPointer(1365, 767);
        QVERIFY(l.open());
        l.sender->startSendMouse();
        // Little-endian words: 0x2929 (10537), the moved flag, x 1919 and y 1079. The 32 zero
        // digits stand for 16 more bytes, 32 bytes in all.
        QCOMPARE(l.next().toHex(), QByteArray("29290000" "01000000" "7f070000" "37040000")
                                       + QByteArray(32, '0'));
        // At rest: the same position, not moved.
        QCOMPARE(l.next().toHex(), QByteArray("29290000" "00000000" "7f070000" "37040000")
                                       + QByteArray(32, '0'));
        l.sender->stopSendMouse();
    }

    void scaling_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("sent");

        QTest::newRow("1366x768 far corner") << QSize(1366, 768) << QPoint(1365, 767) << QPoint(1919, 1079);
        // 683 * 1920 / 1366 is exactly 960 and 384 * 1080 / 768 exactly 540, so rounding plays no
        // part here.
        QTest::newRow("1366x768 middle") << QSize(1366, 768) << QPoint(683, 384) << QPoint(960, 540);
        QTest::newRow("same size") << QSize(1920, 1080) << QPoint(1234, 567) << QPoint(1234, 567);
        // 1 * 1920 / 1280 is 1.5 and has to come out as 2; truncation would give 1.
        QTest::newRow("1280x720 rounds half up") << QSize(1280, 720) << QPoint(1, 1) << QPoint(2, 2);
        // An empty size must not lead to a division by zero. The position sent is (0, 0), yet
        // scaling() still expects the moved flag to be 1, so the flag follows the pointer's own
        // position and not the scaled one.
        QTest::newRow("unknown screen") << QSize(0, 0) << QPoint(5, 5) << QPoint(0, 0);
    }

    void scaling()
    {
        QFETCH(QSize, screen);
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, sent);
        Listener l;
        l.injector.setPointer(pointer.x(), pointer.y());
        QVERIFY(l.open(screen));
        l.sender->startSendMouse();
        const QByteArray datagram = l.next();
        l.sender->stopSendMouse();
        QCOMPARE(datagram.size(), 32);
        QCOMPARE(field(datagram, 0), 10537u);
        QCOMPARE(field(datagram, 1), 1u);
        QCOMPARE(QPoint(int(field(datagram, 2)), int(field(datagram, 3))), sent);
    }

    // The recorder's pointer starts at (0, 0), so this pins down that the first sample is compared
    // with the origin and not reported as moved merely for being first.
    void firstSampleAtOriginIsNotMoved()
    {
        Listener l;
        QVERIFY(l.open());
        l.sender->startSendMouse();
        const QByteArray first = l.next();
        QCOMPARE(first.size(), 32);
        QCOMPARE(field(first, 1), 0u);
        QCOMPARE(field(first, 2), 0u);
        QCOMPARE(field(first, 3), 0u);
        // A later move is reported as moved, and then at rest again.
        l.injector.setPointer(683, 384);
        QByteArray moved;
        // Datagrams sampled before setPointer() may still be queued, so up to 20 unmoved ones are
        // skipped. The assignment inside the condition leaves the first moved datagram in the
        // variable for the checks below.
        for (int i = 0; i < 20 && field(moved = l.next(), 1) == 0; ++i) {
        }
        QCOMPARE(field(moved, 1), 1u);
        QCOMPARE(field(moved, 2), 960u);
        QCOMPARE(field(l.next(), 1), 0u);
        l.sender->stopSendMouse();
    }

    void pacedPausedAndStopped()
    {
        Listener l;
        QVERIFY(l.open());
        l.sender->startSendMouse();
        // About one datagram every 16 ms; wide bounds for slow (sanitizer) builds.
        const int running = l.countFor(500);
        QVERIFY2(running >= 10 && running <= 40, qPrintable(QString::number(running)));

        // 1 pauses and 0 resumes. The wait lets a datagram already under way arrive, so that
        // drain() removes it before the silence is measured.
        l.sender->pauseSendMouse(1);
        QTest::qWait(50);
        l.drain();
        // An unchanged count shows that a paused sender stops asking for the pointer position too,
        // not just sending it.
        const int queriesAtPause = l.injector.queryCount();
        QCOMPARE(l.countFor(300), 0);
        QCOMPARE(l.injector.queryCount(), queriesAtPause);

        l.sender->pauseSendMouse(0);
        QVERIFY(!l.next().isEmpty());

        l.sender->stopSendMouse();
        l.drain();
        QCOMPARE(l.countFor(100), 0);
    }

    // Runs the same sender object through three rounds. Draining after each stop matters: a
    // leftover datagram would satisfy the next round's check even if the restart had failed.
    void startsAgainAfterStop()
    {
        Listener l;
        QVERIFY(l.open());
        for (int round = 0; round < 3; ++round) {
            l.sender->startSendMouse();
            QVERIFY(!l.next().isEmpty());
            l.sender->stopSendMouse();
            l.drain();
        }
        // Destroying a running sender stops it first.
        l.sender->startSendMouse();
        l.sender.reset();
        l.drain();
        QCOMPARE(l.countFor(100), 0);
    }
};

QTEST_MAIN(TestDesktopMouse)
#include "tst_desktop_mouse.moc"
