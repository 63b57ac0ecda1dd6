// The preview widget against the real preview server and decoder thread, fed as the
// de-framer feeds them: loading status sequences, fan-out to every ready preview, the
// picture's conversion at the widget's size, events passing through the picture, and
// previews deleted while pictures stream.
#include "FrameRendererWidget.h"
#include "VideoPreview.h"
#include "VideoPreviewImpl.h"
#include "VideoPreviewServer.h"
#include "loglines.h"
#include "receiverstandin.h"
#include "streamfeeder.h"
#include "teststream.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

cv::FrameRendererWidget* rendererOf(VideoPreview& preview)
{
    return preview.findChild<cv::FrameRendererWidget*>(QStringLiteral("castviewRenderer"));
}

QList<int> statuses(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& call : spy)
        out << call.at(0).toInt();
    return out;
}

bool isRed(const QImage& image)
{
    if (image.isNull())
        return false;
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

// A window that records the mouse and key events that reach it.
class EventSink : public QWidget
{
public:
    int presses = 0;
    int keys = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

} // namespace

class TestVideoPreview : public QObject
{
    Q_OBJECT

private:
    // One collector for the whole run, made before anything logs: destinations are not
    // added while the logger's writer runs.
    std::unique_ptr<LogLines> logLines{new LogLines};
    QTemporaryDir dir;
    TestStream red;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        red = makeTestStream(dir.path(), QStringLiteral("color=c=red:s=640x360:r=25"), 25);
        QVERIFY2(red.isValid(), "ffmpeg with libx264 made no stream");
    }

    // However many previews: one server, which started the receiver service once, naming
    // itself as the owner and handing over its audio sink.
    void oneServerStartsTheReceiverServiceOnce()
    {
        VideoPreview first(nullptr);
        VideoPreview second(nullptr);
        QCOMPARE(ReceiverStandIn::inits.load(), 1);
        QCOMPARE(ReceiverStandIn::starts.load(), 1);
        QCOMPARE(ReceiverStandIn::stops.load(), 0);
        QCOMPARE(ReceiverStandIn::lastOwner, static_cast<void*>(VideoPreviewServer::getInstance()));
        QVERIFY(ReceiverStandIn::lastCloseCallbackSet);
        QVERIFY(ReceiverStandIn::lastAudioSinkSet);
        QCOMPARE(ReceiverStandIn::audioSinks.load(), 1);
    }

    // Steps: "ready", "stop" (setReady true/false), "picture" (a configuration and 6
    // pictures: the 6th is shown), "wait:N" (ms); then the statuses the preview reports.
    void statusSequences_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("picture 3 s after ready") << QStringList{"ready", "wait:3000", "picture"} << QList<int>{1, 2};
        QTest::newRow("ready then stop") << QStringList{"ready", "stop"} << QList<int>{1, 2, 3};
        QTest::newRow("ready twice") << QStringList{"ready", "ready"} << QList<int>{1, 2, 1};
        QTest::newRow("stop on a new preview") << QStringList{"stop"} << QList<int>{3};
        QTest::newRow("picture before ready") << QStringList{"picture", "wait:500", "ready"} << QList<int>{1};
    }
    void statusSequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, expected);
        VideoPreview preview(nullptr);
        QSignalSpy spy(&preview, &VideoPreview::VideoLoadingStatus);
        StreamFeeder feeder(red);
        for (const QString& step : steps) {
            if (step == QLatin1String("ready"))
                preview.setReady(true);
            else if (step == QLatin1String("stop"))
                preview.setReady(false);
            else if (step == QLatin1String("picture"))
                feeder.once(6);
            else if (step.startsWith(QLatin1String("wait:")))
                QTest::qWait(step.mid(5).toInt());
        }
        QTRY_COMPARE_WITH_TIMEOUT(statuses(spy), expected, 5000);
        QTest::qWait(300);
        QCOMPARE(statuses(spy), expected);
        feeder.stop();
    }

    // No picture within 10 s: status 0 with the error line; a later picture still gives 2.
    void loadingTimesOutAfterTenSeconds()
    {
        LogLines& log = *logLines;
        log.clear();
        // Each status timed as it is emitted (on this thread): a busy machine may wake the
        // test well after the 10 s, and what is seen then says nothing of when it came.
        // (Made before the preview, which may still emit as it goes.)
        QElapsedTimer clock;
        QList<qint64> emittedAt;
        VideoPreview preview(nullptr);
        QSignalSpy spy(&preview, &VideoPreview::VideoLoadingStatus);
        connect(&preview, &VideoPreview::VideoLoadingStatus, this, [&clock, &emittedAt] { emittedAt << clock.elapsed(); });
        clock.start();
        preview.setReady(true);
        QTRY_COMPARE_WITH_TIMEOUT(statuses(spy), (QList<int>{1, 0}), 20000);
        QVERIFY2(emittedAt.value(1) >= 9500, qPrintable(QStringLiteral("the timeout came %1 ms after ready").arg(emittedAt.value(1))));
        QVERIFY(log.waitFor(QStringLiteral("Video Loading Timeout."), 1));
        QVERIFY(log.lines().filter(QStringLiteral("Video Loading Timeout.")).first().startsWith(
            QLatin1String("[v7.6.0312]E ")));
        StreamFeeder feeder(red);
        feeder.once(6);
        QTRY_COMPARE_WITH_TIMEOUT(statuses(spy), (QList<int>{1, 0, 2}), 5000);
    }

    // One server for all previews; every ready preview gets every picture, in the order
    // the previews were made, converted to its own size; a preview that is not ready gets
    // none.
    void readyPreviewsShareEveryPicture()
    {
        VideoPreview first(nullptr);
        VideoPreview second(nullptr);
        VideoPreview idle(nullptr);
        first.resize(320, 180);
        second.resize(200, 300);
        first.show();
        second.show();
        idle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        idle.setReady(false);
        QCOMPARE(VideoPreviewServer::getInstance(), VideoPreviewServer::getInstance());

        std::mutex orderMutex;
        QStringList order;
        auto record = [&](VideoPreview& p, const QString& name) {
            connect(p.getD(), &VideoPreviewImpl::signalRenderFrame, p.getD(),
                    [&, name](cv::VideoFrame) {
                        std::lock_guard<std::mutex> locker(orderMutex);
                        order << name;
                    },
                    Qt::DirectConnection);
        };
        record(first, QStringLiteral("first"));
        record(second, QStringLiteral("second"));
        record(idle, QStringLiteral("idle"));

        StreamFeeder feeder(red);
        feeder.once(8); // 3 pictures shown
        QTRY_VERIFY_WITH_TIMEOUT(feeder.finished(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(([&] { std::lock_guard<std::mutex> l(orderMutex); return order.size(); })(), 6, 5000);
        QTest::qWait(200);
        {
            std::lock_guard<std::mutex> locker(orderMutex);
            QCOMPARE(order, (QStringList{"first", "second", "first", "second", "first", "second"}));
        }
        QTRY_VERIFY(isRed(rendererOf(first)->currentImage()));
        QCOMPARE(rendererOf(first)->currentImage().size(), rendererOf(first)->size());
        QCOMPARE(rendererOf(second)->currentImage().size(), rendererOf(second)->size());
        QVERIFY(isRed(rendererOf(second)->currentImage()));
        QVERIFY(rendererOf(idle)->currentImage().isNull());
        // The painted window shows the picture, stretched over the whole preview.
        const QImage shot = first.grab().toImage();
        QVERIFY(isRed(shot));
        QVERIFY(isRed(shot.copy(2, 2, 4, 4).scaled(8, 8)));
    }

    // Mouse presses and key presses over the picture reach the window that holds it.
    void eventsPassThroughThePicture()
    {
        EventSink window;
        window.resize(400, 300);
        auto* preview = new VideoPreview(&window);
        preview->setGeometry(0, 0, 400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
        QTRY_COMPARE(window.presses, 1);
        QVERIFY(!rendererOf(*preview)->hasFocus());
        window.activateWindow();
        QTest::keyClick(&window, Qt::Key_A);
        QCOMPARE(window.keys, 1);
    }

    // 100 previews made and deleted while pictures stream: none gets a picture after its
    // deletion (the sanitizer builds report any use after free or race).
    void previewsDeletedWhilePicturesStream()
    {
        StreamFeeder feeder(red);
        feeder.loop();
        VideoPreview keeper(nullptr); // sees that pictures flow throughout
        keeper.resize(320, 180);
        keeper.show();
        for (int i = 0; i < 100; ++i) {
            auto* preview = new VideoPreview(nullptr);
            preview->resize(160 + i, 90 + i);
            preview->show();
            preview->setReady(true);
            QTest::qWait(i % 10 == 0 ? 40 : 5);
            delete preview;
        }
        QTRY_VERIFY_WITH_TIMEOUT(isRed(rendererOf(keeper)->currentImage()), 5000);
        feeder.stop();
    }
};

QTEST_MAIN(TestVideoPreview)
#include "tst_videopreview.moc"
