// The preview windows, their toolbar and drawing overlay, with the command sender talking
// to a real TCP listener on loopback and the screenshot loader to a real UDP peer: what
// each user action sends, that watch-only mode sends nothing of the user's, and that the
// stop and close send their closing commands. castview's receiver service is a stand-in
// (the real one listens on fixed ports).
#include "DrawBoard/previewdrawwidget.h"
#include "DrawBoard/scribblearea.h"
#include "ImageLoader.h"
#include "desktop_eventhelper.h"
#include "desktop_preview.h"
#include "desktop_preview_toolbar.h"
#include "desktop_preview_v2.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <memory>

namespace {

// The receiver's command port: one connection, everything written to it kept.
struct CommandPort {
    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    // Grows over the whole test and is not cleared, so the comparisons cover everything sent since
    // the connection was made.
    QByteArray bytes;

    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }
    // Runs for the full time even when bytes have arrived, so it also serves to show that nothing
    // more comes. It can be called before a connection exists; peer is then still null and the
    // reading is skipped.
    void pump(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // Once there is a peer no further connection is taken. A second one would stay pending
            // on the server, which the stream preview test looks for at its end.
            if (!peer && (server.hasPendingConnections() || server.waitForNewConnection(10)))
                peer.reset(server.nextPendingConnection());
            // The windows live on this thread, so their timers and queued signals need the event
            // loop to run between the socket reads.
            QCoreApplication::processEvents();
            if (peer) {
                peer->waitForReadyRead(10);
                bytes += peer->readAll();
            }
        }
    }
};

void send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    // A release reports no button as held, as a real one does, while presses and moves report the
    // given button. A widget that looks at buttons() during a move therefore sees a drag.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(at), button, held, Qt::NoModifier);
    // The event goes straight to the target before this returns. Neither visibility nor the widget
    // under the point matters, which lets a test press on a hidden overlay.
    QCoreApplication::sendEvent(target, &event);
}

QByteArray jpeg(QColor colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Index and last index stay zero, so this is chunk 0 of an image whose last chunk is 0: one
// datagram completes it. The image has to be small enough for one UDP datagram.
QByteArray oneChunk(const QByteArray& image)
{
    QByteArray d(44, '\0');
    qToBigEndian<qint32>(1, d.data());
    qToBigEndian<qint32>(image.size(), d.data() + 16);
    qToBigEndian<qint32>(image.size(), d.data() + 36);
    return d + image;
}

} // namespace

// Commands are read from a CommandPort and screenshots answered from a plain UDP socket, both on
// ports chosen by the system and passed to the windows. The comparisons are on the complete byte
// stream, so an extra command fails a test just as a missing one does.
class TestPreviewWindows : public QObject
{
    Q_OBJECT

private slots:
    void toolbarHints_data();
    void toolbarHints();
    void toolbarWithdrawsDrawing();
    void strokesReachTheReceiver();
    void canvasGrowsAndClears();
    void screenshotPreviewRoundTrip();
    void screenshotBurstShowsTheNewestAtWindowSize();
    void watchOnlySendsNothing();
    void streamPreviewStartAndClose();
};

void TestPreviewWindows::toolbarHints_data()
{
    QTest::addColumn<int>("drawMode");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("hints");
    // Here -1 means that setDrawMode is not called. Its rows expect the same as mode 0, which
    // makes 0 the toolbar's starting behaviour.
    for (int mode : { -1, 0 }) {
        const QByteArray m = QByteArray::number(mode);
        QTest::newRow(m + " home") << mode << "btnHome" << QList<int> { 2 };
        QTest::newRow(m + " back") << mode << "btnBack" << QList<int> { 1 };
        QTest::newRow(m + " clear") << mode << "btnClear" << QList<int> { 20 };
        QTest::newRow(m + " close") << mode << "btnClose" << QList<int> { 4 };
        // The draw button is a switch: the first click reports 8 and the second 16.
        QTest::newRow(m + " draw twice") << mode << "btnDraw" << QList<int> { 8, 16 };
    }
    for (const char* b : { "btnHome", "btnBack", "btnClear", "btnDraw" })
        QTest::newRow(QByteArray("watch-only ") + b) << 1 << b << QList<int> {};
    // Closing is the one button that still reports in watch-only mode.
    QTest::newRow("watch-only close") << 1 << "btnClose" << QList<int> { 4 };
}

void TestPreviewWindows::toolbarHints()
{
    QFETCH(int, drawMode);
    QFETCH(QString, button);
    QFETCH(QList<int>, hints);
    QWidget window;
    desktop_preview_toolbar toolbar(&window);
    if (drawMode != -1)
        toolbar.setDrawMode(drawMode);
    // Created after the mode is set, so a signal sent by the mode change itself is not counted
    // among the clicks.
    QSignalSpy spy(&toolbar, &desktop_preview_toolbar::onMenuClicked);
    auto* b = toolbar.findChild<QPushButton*>(button);
    QVERIFY(b);
    b->click();
    if (button == "btnDraw" && drawMode != 1)
        b->click();
    QList<int> got;
    for (const auto& args : spy)
        got << args.at(0).toInt();
    QCOMPARE(got, hints);
}

void TestPreviewWindows::toolbarWithdrawsDrawing()
{
    QWidget window;
    desktop_preview_toolbar toolbar(&window);
    QSignalSpy spy(&toolbar, &desktop_preview_toolbar::onMenuClicked);
    // Drawing has to be switched on first, so that entering watch-only mode has something to
    // withdraw. The click gives the 8, and the mode changes after it give the two 16s.
    toolbar.btnDraw->click();
    toolbar.setDrawMode(1);
    toolbar.setDrawMode(1);
    toolbar.setDrawMode(0);
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(0).at(0).toInt(), 8);
    QCOMPARE(spy.at(1).at(0).toInt(), 16);
    QCOMPARE(spy.at(2).at(0).toInt(), 16);
    // Sets the button's state from outside without reporting it: the count stays at 3, so a window
    // can update the toolbar without getting its own command back.
    toolbar.setMenuChecked(8);
    QVERIFY(toolbar.btnDraw->isChecked());
    QCOMPARE(spy.count(), 3);
}

void TestPreviewWindows::strokesReachTheReceiver()
{
    CommandPort receiver;
    QVERIFY(receiver.listen());
    desktop_eventhelper sender("127.0.0.1", receiver.port());
    sender.start();
    QWidget window;
    window.resize(800, 600);
    PreviewDrawWidget overlay(&window);
    overlay.resize(800, 600);
    window.show();
    // Lets the layout and resize events through before the surface's size is checked. The scaled
    // coordinates below depend on that size being 800 x 600.
    QCoreApplication::processEvents();
    overlay.setEventHelper(&sender);
    ScribbleArea* surface = overlay.surface();
    QCOMPARE(surface->size(), QSize(800, 600));
    // A press of the right button draws nothing and sends nothing; the expected bytes hold one
    // press, that of the left button.
    send(surface, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton);
    send(surface, QEvent::MouseButtonPress, QPoint(10, 10));
    send(surface, QEvent::MouseMove, QPoint(100, 10));
    // The same point again, and both moves are expected on the wire. Strokes are not thinned in
    // the way touch moves are.
    send(surface, QEvent::MouseMove, QPoint(100, 10));
    send(surface, QEvent::MouseButtonRelease, QPoint(200, 10));
    // x = 60 lies on the line from 10 to 100, so the stroke is drawn locally as well as sent. The
    // second check makes sure the rest of the canvas stays blank.
    QCOMPARE(QColor(surface->canvas().pixel(60, 10)), QColor(255, 0, 0));
    QCOMPARE(surface->canvas().pixel(60, 100), ScribbleArea::blankValue());
    // Closing the overlay sends CLEAR and then DRAW 0, the last two commands expected.
    overlay.closeDraw();
    // After the close nothing goes out any more.
    send(surface, QEvent::MouseButtonPress, QPoint(10, 10));
    send(surface, QEvent::MouseButtonRelease, QPoint(10, 10));
    receiver.pump(300);
    sender.stop();
    // The stop may still send what was queued, so the port is read once more before comparing.
    receiver.pump(100);
    // The pen's colour and width go out ahead of the first stroke. On an 800 x 600 surface x is
    // multiplied by 1.6 and y by 1.2: 10 becomes 16, 100 becomes 160, 200 becomes 320, and y = 10
    // becomes 12.
    QCOMPARE(receiver.bytes, QByteArray("PEN_STYLE\r\n-65536\r\n3\r\n\r\n"
                                        "PAINT_MSG\r\n0 16 12\r\n\r\n"
                                        "PAINT_MSG\r\n2 160 12\r\n\r\n"
                                        "PAINT_MSG\r\n2 160 12\r\n\r\n"
                                        "PAINT_MSG\r\n1 320 12\r\n\r\n"
                                        "CLEAR\r\ntrue\r\n\r\n"
                                        "DRAW\r\n0\r\n\r\n"));
}

void TestPreviewWindows::canvasGrowsAndClears()
{
    // When the widget outgrows the canvas, the new canvas is the widget plus 128 each way: 800 +
    // 128 = 928 and 600 + 128 = 728. 900 x 650 still fits, so nothing changes. 1000 is too wide,
    // and then the height is renewed too, 650 + 128 = 778. A smaller widget does not shrink it.
    ScribbleArea surface;
    const struct {
        QSize widget;
        QSize canvas;
    } steps[] = { { { 800, 600 }, { 928, 728 } }, { { 900, 650 }, { 928, 728 } },
        { { 1000, 650 }, { 1128, 778 } }, { { 300, 200 }, { 1128, 778 } } };
    // A hidden widget gets its resize event when it is shown, so the surface has to be visible for
    // each step to take effect.
    surface.show();
    for (const auto& step : steps) {
        surface.resize(step.widget);
        QCoreApplication::processEvents();
        QCOMPARE(surface.canvas().size(), step.canvas);
    }
    send(&surface, QEvent::MouseButtonPress, QPoint(10, 10));
    // There is no move in between, so the release itself has to draw the line from 10 to 50 that
    // passes through x = 30.
    send(&surface, QEvent::MouseButtonRelease, QPoint(50, 10));
    QVERIFY(surface.canvas().pixel(30, 10) != ScribbleArea::blankValue());
    // The local drawing goes 2000 ms after the last stroke.
    QTRY_COMPARE_WITH_TIMEOUT(surface.canvas().pixel(30, 10), ScribbleArea::blankValue(), 4000);
}

void TestPreviewWindows::screenshotPreviewRoundTrip()
{
    CommandPort receiver;
    QVERIFY(receiver.listen());
    QUdpSocket screenshots;
    QVERIFY(screenshots.bind(QHostAddress(QHostAddress::LocalHost), 0));
    desktop_preview preview(nullptr, receiver.port());
    QVERIFY(!preview.isPreviewing());
    preview.startPreview("127.0.0.1", screenshots.localPort(), QString(), false);
    QVERIFY(preview.isPreviewing());
    // With 960 x 540 the click at (480, 270) becomes 480 * 1280 / 960 = 640 and 270 * 720 / 540 =
    // 360.
    preview.resize(960, 540);

    // One screenshot, in one chunk, reaches the label.
    QVERIFY(screenshots.waitForReadyRead(3000));
    QHostAddress from;
    quint16 fromPort = 0;
    QByteArray request(50, '\0');
    // The request's content does not matter here. It is read for the address and port that the
    // picture has to be sent to.
    screenshots.readDatagram(request.data(), 50, &from, &fromPort);
    screenshots.writeDatagram(oneChunk(jpeg(Qt::blue)), from, fromPort);
    auto* label = preview.findChild<QLabel*>("imageLabel");
    QTRY_VERIFY_WITH_TIMEOUT(!label->pixmap(Qt::ReturnByValue).isNull(), 3000);
    QVERIFY(label->pixmap(Qt::ReturnByValue).toImage().pixelColor(32, 24).blue() > 200);

    send(&preview, QEvent::MouseButtonPress, QPoint(480, 270));
    send(&preview, QEvent::MouseButtonRelease, QPoint(480, 270));
    auto* edit = preview.findChild<QLineEdit*>("inputEdit");
    // Typed text goes out as CONTENT, while Backspace and Return go out as key events 67 and 66.
    edit->insert("a");
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Return);
    // Menu hints are translated before sending: 2 becomes KEYEVENT 3 and 8 becomes DRAW 1.
    preview.onMenuClicked(2);
    preview.onMenuClicked(8);
    receiver.pump(300);
    preview.stopPreview();
    QVERIFY(!preview.isPreviewing());
    // The stop also takes the last screenshot off the label, so an old picture is not left
    // standing.
    QCOMPARE(label->text(), QString("Loading..."));
    receiver.pump(200);
    // No TVMirrorStart or TVMirrorStop is expected from this window, unlike the stream preview.
    // The last two commands come from the stop, not from the user.
    QCOMPARE(receiver.bytes, QByteArray("MIRRORTOUCHEVENT\r\n0\r\n{640,360}\r\n"
                                        "MIRRORTOUCHEVENT\r\n1\r\n{640,360}\r\n"
                                        "CONTENT\r\n1\r\n1 a\r\n\r\n"
                                        "KEYEVENT\r\n67\r\n"
                                        "KEYEVENT\r\n66\r\n"
                                        "KEYEVENT\r\n3\r\n"
                                        "DRAW\r\n1\r\n\r\n"
                                        "CLEAR\r\ntrue\r\n\r\n"
                                        "DRAW\r\n0\r\n\r\n"));
}

void TestPreviewWindows::screenshotBurstShowsTheNewestAtWindowSize()
{
    CommandPort receiver;
    QVERIFY(receiver.listen());
    QUdpSocket screenshots;
    QVERIFY(screenshots.bind(QHostAddress(QHostAddress::LocalHost), 0));
    desktop_preview preview(nullptr, receiver.port());
    preview.startPreview("127.0.0.1", screenshots.localPort(), QString(), false);
    preview.resize(700, 400);
    QCoreApplication::processEvents();
    QVERIFY(screenshots.waitForReadyRead(3000));
    QHostAddress from;
    quint16 fromPort = 0;
    QByteArray request(50, '\0');
    screenshots.readDatagram(request.data(), 50, &from, &fromPort);
    // A burst of red images, then a green one, unasked and faster than they decode.
    const QByteArray red = oneChunk(jpeg(Qt::red)), green = oneChunk(jpeg(Qt::green));
    // What happens to the red images in between is left open: some may be shown, skipped or lost.
    // The test asks that the green one is what ends up on the label.
    for (int i = 0; i < 40; ++i)
        screenshots.writeDatagram(red, from, fromPort);
    screenshots.writeDatagram(green, from, fromPort);
    auto* label = preview.findChild<QLabel*>("imageLabel");
    // The null check comes first because the label has no pixmap until an image arrives. (350,
    // 200) is the middle of the 700 x 400 window.
    QTRY_VERIFY_WITH_TIMEOUT(!label->pixmap(Qt::ReturnByValue).isNull()
            && label->pixmap(Qt::ReturnByValue).toImage().pixelColor(350, 200).green() > 200,
        5000);
    // Scaled before it reached the window: the pixmap is the window's size.
    QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(700, 400) * preview.devicePixelRatioF());
    preview.stopPreview();
}

void TestPreviewWindows::watchOnlySendsNothing()
{
    CommandPort receiver;
    QVERIFY(receiver.listen());
    QUdpSocket screenshots;
    QVERIFY(screenshots.bind(QHostAddress(QHostAddress::LocalHost), 0));
    desktop_preview preview(nullptr, receiver.port());
    preview.startPreview("127.0.0.1", screenshots.localPort(), QString(), false);
    // Called after the start, so the mode has to take effect on a preview that is already running.
    preview.setDrawMode(1);
    preview.resize(960, 540);
    send(&preview, QEvent::MouseButtonPress, QPoint(480, 270));
    send(&preview, QEvent::MouseButtonRelease, QPoint(480, 270));
    auto* edit = preview.findChild<QLineEdit*>("inputEdit");
    edit->insert("secret");
    QTest::keyClick(edit, Qt::Key_Return);
    auto* toolbar = preview.findChild<desktop_preview_toolbar*>();
    for (QPushButton* b : { toolbar->btnHome, toolbar->btnBack, toolbar->btnDraw, toolbar->btnClear })
        b->click();
    // Bypasses the toolbar, whose disabled hints alone would otherwise hide a missing check in the
    // window itself.
    preview.onMenuClicked(8);
    auto* overlay = preview.findChild<PreviewDrawWidget*>();
    QVERIFY(!overlay->isVisible());
    // The surface is addressed directly although the overlay is hidden, so strokes have to be held
    // back by more than visibility.
    send(overlay->surface(), QEvent::MouseButtonPress, QPoint(10, 10));
    send(overlay->surface(), QEvent::MouseButtonRelease, QPoint(10, 10));
    // Gives a wrongly sent command time to arrive; without the wait, the empty comparison would
    // prove nothing.
    receiver.pump(400);
    QCOMPARE(receiver.bytes, QByteArray());
    preview.stopPreview();
    receiver.pump(100);
    // Only the preview's own closing commands.
    QCOMPARE(receiver.bytes, QByteArray("CLEAR\r\ntrue\r\n\r\nDRAW\r\n0\r\n\r\n"));
}

void TestPreviewWindows::streamPreviewStartAndClose()
{
    CommandPort receiver;
    QVERIFY(receiver.listen());
    desktop_preview_v2 preview(nullptr, receiver.port());
    // For this to succeed the window has to be known to Qt's meta-object system as a
    // desktop_preview_control, not just derive from it in C++.
    QVERIFY(qobject_cast<desktop_preview_control*>(&preview));
    QSignalSpy cancelled(&preview, &desktop_preview_v2::cancelTVMirror);
    // A stop before any start has to be harmless. It sends nothing, as the expected bytes begin
    // with TVMirrorStart.
    preview.stopPreview();
    preview.startPreview("127.0.0.1", 48689, QString(), false);
    // Starting again with the same address repeats TVMirrorStart but keeps the connection.
    preview.startPreview("127.0.0.1", 48689, QString(), false);
    QVERIFY(preview.isPreviewing());
    auto* loading = preview.findChild<QLabel*>("mLoadingLabel");
    // No stream is sent in this test, so the loading label stays up.
    QVERIFY(loading->isVisible());
    receiver.pump(300);
    // Closing the window ends the preview just as a stop would, and its closing commands are
    // expected once.
    preview.close();
    QVERIFY(!preview.isPreviewing());
    receiver.pump(200);
    QCOMPARE(receiver.bytes, QByteArray("TVMirrorStart\r\n0\r\nTVMirrorStart\r\n0\r\n"
                                        "TVMirrorStop\r\n0\r\nCLEAR\r\ntrue\r\n\r\nDRAW\r\n0\r\n\r\n"));
    // The calls from the early stop to the close give three signals together, and the last one
    // carries true.
    QCOMPARE(cancelled.count(), 3);
    QCOMPARE(cancelled.last().at(0).toBool(), true);
    // One connection for both starts.
    QVERIFY(!receiver.server.hasPendingConnections());
}

QTEST_MAIN(TestPreviewWindows)
#include "tst_previewwindows.moc"
