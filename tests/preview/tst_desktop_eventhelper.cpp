// The preview command sender against a real TCP listener on loopback: the exact bytes of
// every command, their order, the 1280 x 720 scaling, the touch-move thinning and the
// commands queued just before a stop.
#include "desktop_eventhelper.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// The left button is set both as the button that changed and as a button still held, whatever the
// type, so a release made here also reports it as down. The coordinates are relative to the
// widget, which is what the scaling works on.
QMouseEvent mouseAt(QEvent::Type type, int x, int y)
{
    return QMouseEvent(type, QPointF(x, y), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
}

// A receiver's command port: accepts one connection and keeps everything written to it.
struct Receiver {
    QTcpServer server;
    // The server creates the socket as its own child, and this pointer owns it too. Being declared
    // after server it is destroyed first, and a QObject that is deleted leaves its parent's child
    // list, so the socket is freed once.
    std::unique_ptr<QTcpSocket> peer;
    QByteArray bytes;

    // Port 0 lets the system choose a free port. The tests read it back with serverPort() before
    // they build the sender, so listen() has to come first.
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    bool accept(int ms = 5000)
    {
        // This wait blocks the test's thread and runs no event loop, so the sender has to connect
        // without help from here. On a timeout peer stays null and the caller's QVERIFY ends the
        // test before anything reads from it.
        if (!server.waitForNewConnection(ms))
            return false;
        peer.reset(server.nextPendingConnection());
        return bool(peer);
    }
    // Reads until the sender closes the connection or ms pass.
    void readToEnd(int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // The result is ignored because false can mean a quiet 50 ms as well as a closed
            // connection. The short slices let the loop look at the state and the deadline again
            // soon.
            peer->waitForReadyRead(50);
            bytes += peer->readAll();
            // Data can still sit in the socket's buffer once the state has changed, so one more
            // read follows before returning. Running out of time is not reported here; it shows up
            // in the caller's comparison if bytes are missing.
            if (peer->state() != QAbstractSocket::ConnectedState) {
                bytes += peer->readAll();
                return;
            }
        }
    }
};

} // namespace

// Each test builds its own Receiver and sender, except scaling, which needs neither because
// scaledPoint is static. The usual order is listen, construct with the port, start, accept, queue
// commands, stop, then readToEnd, which relies on the stop closing the connection.
class TestDesktopEventHelper : public QObject
{
    Q_OBJECT

private slots:
    void everyCommandInOrder();
    void scaling_data();
    void scaling();
    void touchMovesAreThinned();
    void lastCommandsGoOutAtStop();
    void unreachableReceiverStopsPromptly();
};

void TestDesktopEventHelper::everyCommandInOrder()
{
    Receiver receiver;
    QVERIFY(receiver.listen());
    desktop_eventhelper sender("127.0.0.1", receiver.server.serverPort());
    sender.start();
    QVERIFY(receiver.accept());

    // The widget is not shown; its size is what matters here. With 800 x 600 the point (400, 300)
    // becomes 400 * 1280 / 800 = 640 and 300 * 720 / 600 = 360, the pair found in the touch and
    // paint commands below.
    QWidget area;
    area.resize(800, 600);
    QMouseEvent press = mouseAt(QEvent::MouseButtonPress, 400, 300);
    QMouseEvent release = mouseAt(QEvent::MouseButtonRelease, 400, 300);
    sender.sendStartTvMirror();
    sender.sendKeycodeEvent(4);
    sender.sendTouchPressEvent(&area, &press);
    sender.sendTouchReleaseEvent(&area, &release);
    sender.sendDrawEvent(1);
    // Opaque red is 0xFFFF0000, which as a signed 32-bit int is -65536, the number expected on the
    // wire.
    sender.sendPenStyleEvent(int(QColor(Qt::red).rgba()), 3);
    sender.sendPaintPressEvent(&area, &press);
    // The press event is passed to the move call on purpose of the check: the 2 in the expected
    // PAINT_MSG comes from the method called, not from the event's type.
    sender.sendPaintMoveEvent(&area, &press);
    sender.sendPaintReleaseEvent(&area, &release);
    sender.clearDraw();
    sender.sendInputContentEvent(QString::fromUtf8("a"));
    sender.sendInputContentEvent(QString::fromUtf8("\xC3\xA9"));
    // One emoji is four bytes in UTF-8 but two UTF-16 units in a QString, and the expected count
    // is 2. The two-byte letter before it counts as 1, so the number is QString's length and not
    // the byte count.
    sender.sendInputContentEvent(QString::fromUtf8("\xF0\x9F\x98\x80"));
    sender.sendInputContentEvent(QString());
    // The string holds three characters, but the expected command has the text xy with count 2:
    // the NUL is dropped before the characters are counted.
    sender.sendInputContentEvent(QString::fromUtf8("x") + QChar(0) + "y");
    sender.sendStopTvMirror();
    sender.stop();
    receiver.readToEnd();

    // Fields end with CR LF. DRAW, PEN_STYLE, PAINT_MSG, CLEAR and CONTENT are followed by an
    // extra empty line, while the mirror, key and touch commands are not. Comparing one joined
    // string checks the order and the framing together.
    const QByteArray expected = QByteArray("TVMirrorStart\r\n0\r\n")
        + "KEYEVENT\r\n4\r\n"
        + "MIRRORTOUCHEVENT\r\n0\r\n{640,360}\r\n"
        + "MIRRORTOUCHEVENT\r\n1\r\n{640,360}\r\n"
        + "DRAW\r\n1\r\n\r\n"
        + "PEN_STYLE\r\n-65536\r\n3\r\n\r\n"
        + "PAINT_MSG\r\n0 640 360\r\n\r\n"
        + "PAINT_MSG\r\n2 640 360\r\n\r\n"
        + "PAINT_MSG\r\n1 640 360\r\n\r\n"
        + "CLEAR\r\ntrue\r\n\r\n"
        + "CONTENT\r\n1\r\n1 a\r\n\r\n"
        + "CONTENT\r\n1\r\n1 \xC3\xA9\r\n\r\n"
        + "CONTENT\r\n1\r\n2 \xF0\x9F\x98\x80\r\n\r\n"
        + "CONTENT\r\n1\r\n0 \r\n\r\n"
        + "CONTENT\r\n1\r\n2 xy\r\n\r\n"
        + "TVMirrorStop\r\n0\r\n";
    QCOMPARE(receiver.bytes, expected);
    // One connection per sender.
    QVERIFY(!receiver.server.waitForNewConnection(100));
}

void TestDesktopEventHelper::scaling_data()
{
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("centre") << QSize(800, 600) << QPoint(400, 300) << QPoint(640, 360);
    QTest::newRow("origin") << QSize(800, 600) << QPoint(0, 0) << QPoint(0, 0);
    QTest::newRow("right edge") << QSize(800, 600) << QPoint(800, 600) << QPoint(1280, 720);
    // 639 * 1280 / 640 is exactly 1278, but 479 * 720 / 480 is 718.5, so this row fails if the
    // result is rounded to 719.
    QTest::newRow("truncated") << QSize(640, 480) << QPoint(639, 479) << QPoint(1278, 718);
    // Points outside the widget keep their proportion: -10 * 1280 / 800 = -16 and 900 * 720 / 600
    // = 1080.
    QTest::newRow("outside, unclamped") << QSize(800, 600) << QPoint(-10, 900) << QPoint(-16, 1080);
    // A width and height of zero cannot be divided by, so the agreed result is the origin whatever
    // the point.
    QTest::newRow("empty area") << QSize(0, 0) << QPoint(5, 5) << QPoint(0, 0);
}

void TestDesktopEventHelper::scaling()
{
    QFETCH(QSize, area);
    QFETCH(QPoint, at);
    QFETCH(QPoint, expected);
    QWidget widget;
    widget.resize(area);
    // A widget cannot be resized below its minimum size. With the minimum at zero, the second
    // resize can reach the 0 x 0 of the last row.
    widget.setMinimumSize(0, 0);
    widget.resize(area);
    QMouseEvent event = mouseAt(QEvent::MouseButtonPress, at.x(), at.y());
    QCOMPARE(desktop_eventhelper::scaledPoint(&widget, &event), expected);
}

void TestDesktopEventHelper::touchMovesAreThinned()
{
    Receiver receiver;
    QVERIFY(receiver.listen());
    qint64 now = 1000000;
    // The third argument replaces the sender's clock with the variable now, so the test sets the
    // exact time of each move instead of sleeping. The lambda holds a reference, so now has to
    // outlive the sender.
    desktop_eventhelper sender("127.0.0.1", receiver.server.serverPort(), [&now] { return now; });
    QWidget area;
    area.resize(1280, 720);
    // Move 1 at 0 ms is dropped but starts the interval. Move 2 is 10 ms later and dropped, move 3
    // is 16 ms later and sent. Move 4 comes 15 ms after move 3 and is dropped, move 5 comes 16 ms
    // after it and is sent. The area of 1280 x 720 keeps x unscaled, so x names the move.
    const struct {
        qint64 at;
        int x;
    } moves[] = { { 0, 1 }, { 10, 2 }, { 16, 3 }, { 31, 4 }, { 32, 5 } };
    for (const auto& move : moves) {
        now = 1000000 + move.at;
        QMouseEvent event = mouseAt(QEvent::MouseMove, move.x, 0);
        sender.sendTouchMoveEvent(&area, &event);
    }
    // Starting after the moves also shows that commands queued before there is a connection are
    // kept and sent once it is made.
    sender.start();
    QVERIFY(receiver.accept());
    sender.stop();
    receiver.readToEnd();
    // The first move of the process, and moves 15 ms or less after an accepted one, stay.
    QCOMPARE(receiver.bytes, QByteArray("MIRRORTOUCHEVENT\r\n2\r\n{3,0}\r\nMIRRORTOUCHEVENT\r\n2\r\n{5,0}\r\n"));
}

void TestDesktopEventHelper::lastCommandsGoOutAtStop()
{
    Receiver receiver;
    QVERIFY(receiver.listen());
    desktop_eventhelper sender("127.0.0.1", receiver.server.serverPort());
    sender.start();
    QVERIFY(receiver.accept());
    // A long backlog first, so the stop finds the closing commands still queued.
    for (int i = 0; i < 200; ++i)
        sender.sendKeycodeEvent(i);
    // These three go in behind 200 key commands, and the stop follows at once. A stop that threw
    // the queue away would lose them.
    sender.sendStopTvMirror();
    sender.clearDraw();
    sender.sendDrawEvent(0);
    QElapsedTimer stopping;
    stopping.start();
    sender.stop();
    // The receiver reads nothing while stop() runs, so the limit covers sending the backlog into
    // the socket, not the reading of it.
    QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
    receiver.readToEnd();
    QVERIFY2(receiver.bytes.endsWith("TVMirrorStop\r\n0\r\nCLEAR\r\ntrue\r\n\r\nDRAW\r\n0\r\n\r\n"),
        receiver.bytes.right(80).constData());
    // With the tail checked above, this checks the head of the stream: the backlog starts at its
    // first command and keeps its order there.
    QVERIFY(receiver.bytes.startsWith("KEYEVENT\r\n0\r\nKEYEVENT\r\n1\r\n"));
}

void TestDesktopEventHelper::unreachableReceiverStopsPromptly()
{
    // A port nobody listens on: the connection is refused, every queue operation still
    // returns at once, and the stop does not wait out the connect time.
    quint16 port;
    {
        // The probe is there to obtain a port number from the system. It stops listening when the
        // block ends, before the sender is built.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    desktop_eventhelper sender("127.0.0.1", port);
    sender.start();
    sender.sendKeycodeEvent(3);
    sender.sendStopTvMirror();
    QElapsedTimer stopping;
    stopping.start();
    sender.stop();
    QVERIFY(stopping.elapsed() < 2000);
    // Queueing after the stop has to return without blocking or crashing. There is nothing to
    // compare, so reaching the end of the test is the check.
    sender.sendKeycodeEvent(4);
}

// QTEST_MAIN creates the application object before the tests run, which the QWidget and mouse
// event tests need.
QTEST_MAIN(TestDesktopEventHelper)
#include "tst_desktop_eventhelper.moc"
