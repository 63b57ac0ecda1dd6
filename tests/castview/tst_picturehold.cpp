// The hold that shows a cast-back picture about when its sound plays: the hold's rule on its
// own (a table on a fixed clock), the preview's picture widget fed from another thread as
// the decoder thread feeds it, the real pipeline with a sound delay published, and the
// widget beside a real sound session (the program's audio output on the suite's sound
// server, bound to castview as the program binds it).
#include "FrameRendererWidget.h"
#include "PictureHold.h"
#include "VideoPreview.h"
#include "VideoPreviewServer.h"
#include "audiooutput.h"
#include "soundsession.h"
#include "streamfeeder.h"
#include "teststream.h"

#include <QAudioDeviceInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

using cv::PictureHold;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using Clock = PictureHold::Clock;

Q_DECLARE_METATYPE(QList<QPoint>) // (arrival ms, delay ms) per picture pushed

namespace {

// A picture that says which one it is: its one pixel holds the index.
QImage numbered(int index)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(index, 0, 0));
    return image;
}

int indexOf(const QImage& image)
{
    return image.isNull() ? -1 : qRed(image.pixel(0, 0));
}

cv::FrameRendererWidget* rendererOf(VideoPreview& preview)
{
    return preview.findChild<cv::FrameRendererWidget*>(QStringLiteral("castviewRenderer"));
}

bool isRed(const QImage& image)
{
    if (image.isNull())
        return false;
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

double msSince(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Hands the widget a picture from a thread of its own, as the decoder thread does.
void receiveOnAnotherThread(cv::FrameRendererWidget& widget, int index)
{
    std::thread decoder([&] { widget.receive(numbered(index)); });
    decoder.join();
}

// Waits (GUI events running) until the widget's picture is `index`; the time it took, or
// -1 when it did not come within 30 s (a loaded machine's GUI thread may be slow to get to it).
double waitForPicture(cv::FrameRendererWidget& widget, int index, Clock::time_point from)
{
    while (msSince(from) < 30000) {
        if (indexOf(widget.currentImage()) == index)
            return msSince(from);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return -1;
}

} // namespace

class TestPictureHold : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { PictureHold::setSoundDelay(microseconds(0)); }

    void holdRule_data()
    {
        QTest::addColumn<QList<QPoint>>("pushed");
        QTest::addColumn<int>("currentMs");
        QTest::addColumn<int>("nowMs");
        QTest::addColumn<int>("shown");  // index of the picture taken, -1 for none
        QTest::addColumn<int>("stillHeld"); // pictures left after the take

        QTest::newRow("no sound: shown at once") << QList<QPoint>{{0, 0}} << 0 << 0 << 0 << 0;
        QTest::newRow("held before arrival + delay") << QList<QPoint>{{0, 60}} << 60 << 59 << -1 << 1;
        QTest::newRow("shown at arrival + delay") << QList<QPoint>{{0, 60}} << 60 << 60 << 0 << 0;
        QTest::newRow("delay above the bound: held only the bound") << QList<QPoint>{{0, 400}} << 400 << 149 << -1 << 1;
        QTest::newRow("delay above the bound: shown at the bound") << QList<QPoint>{{0, 400}} << 400 << 150 << 0 << 0;
        QTest::newRow("newest due shown, older ones dropped, newer kept")
            << QList<QPoint>{{0, 60}, {33, 60}, {66, 60}} << 60 << 100 << 1 << 1;
        QTest::newRow("a newer picture due first takes the older one with it")
            << QList<QPoint>{{0, 100}, {33, 0}} << 100 << 40 << 1 << 0;
        QTest::newRow("sound session ended: every held picture released")
            << QList<QPoint>{{0, 150}, {33, 150}} << 0 << 40 << 1 << 0;
        QTest::newRow("figure fell: held only the smaller figure") << QList<QPoint>{{0, 120}} << 30 << 30 << 0 << 0;
        QTest::newRow("figure rose: held only its own figure") << QList<QPoint>{{0, 30}} << 120 << 30 << 0 << 0;
    }

    void holdRule()
    {
        QFETCH(QList<QPoint>, pushed);
        QFETCH(int, currentMs);
        QFETCH(int, nowMs);
        QFETCH(int, shown);
        QFETCH(int, stillHeld);
        const Clock::time_point t0 = Clock::now();
        PictureHold hold;
        for (int i = 0; i < pushed.size(); ++i)
            hold.push(numbered(i), t0 + milliseconds(pushed[i].x()), milliseconds(pushed[i].y()));
        QCOMPARE(indexOf(hold.takeDue(t0 + milliseconds(nowMs), milliseconds(currentMs))), shown);
        QCOMPARE(hold.empty(), stillHeld == 0);
    }

    // The published figure is bounded: a wrong one cannot hold pictures for long.
    void publishedFigureIsBounded()
    {
        PictureHold::setSoundDelay(microseconds(-5000));
        QCOMPARE(PictureHold::soundDelay(), microseconds(0));
        PictureHold::setSoundDelay(milliseconds(60));
        QCOMPARE(PictureHold::soundDelay(), microseconds(milliseconds(60)));
        PictureHold::setSoundDelay(std::chrono::seconds(30));
        QCOMPARE(PictureHold::soundDelay(), microseconds(PictureHold::kMaxDelay));
        // The program's export sets the same figure.
        VideoPreviewServer::setSoundDelay(42000);
        QCOMPARE(PictureHold::soundDelay(), microseconds(42000));
    }

    // More pictures than the hold keeps: the oldest go, the newest stay in order.
    void heldPicturesAreBounded()
    {
        const Clock::time_point t0 = Clock::now();
        PictureHold hold;
        for (int i = 0; i < PictureHold::kMaxHeld + 4; ++i)
            hold.push(numbered(i), t0 + milliseconds(i), milliseconds(100));
        Clock::time_point next;
        QVERIFY(hold.nextDue(milliseconds(100), &next));
        QCOMPARE(next, t0 + milliseconds(4 + 100));
        QCOMPARE(indexOf(hold.takeDue(t0 + milliseconds(4 + 100), milliseconds(100))), 4);
        QCOMPARE(indexOf(hold.takeDue(t0 + milliseconds(500), milliseconds(100))), PictureHold::kMaxHeld + 3);
        QVERIFY(hold.empty());
    }

    // The picture widget fed from a thread of its own, as the decoder thread feeds it: without
    // sound a picture is the current one as soon as receive returns; with a sound delay it is
    // not shown before arrival + delay, and then comes; when the figure falls to 0 (the sound
    // session ended) a held picture still comes.
    void widgetHoldsWhileSoundPlays()
    {
        cv::FrameRendererWidget widget(nullptr);
        receiveOnAnotherThread(widget, 1);
        QCOMPARE(indexOf(widget.currentImage()), 1);

        PictureHold::setSoundDelay(milliseconds(80));
        Clock::time_point sent = Clock::now();
        receiveOnAnotherThread(widget, 2);
        QCOMPARE(indexOf(widget.currentImage()), 1);
        const double held = waitForPicture(widget, 2, sent);
        QVERIFY2(held >= 80.0, qPrintable(QStringLiteral("shown after %1 ms").arg(held)));

        PictureHold::setSoundDelay(milliseconds(150));
        sent = Clock::now();
        receiveOnAnotherThread(widget, 3);
        receiveOnAnotherThread(widget, 4);
        PictureHold::setSoundDelay(microseconds(0));
        const double released = waitForPicture(widget, 4, sent);
        // How soon is the rule's (holdRule); here only that the held picture does come out,
        // with no bound on the time, which a loaded machine could exceed.
        QVERIFY2(released >= 0, "the held picture never came after the sound ended");

        // Without sound again: at once, as before.
        receiveOnAnotherThread(widget, 5);
        QCOMPARE(indexOf(widget.currentImage()), 5);
    }

    // A real sound session (its output on a thread of its own, on a sink of the test's own)
    // publishing through the program's binding, and the picture widget fed from another
    // thread. While its sound plays, a picture is held; then the session does as the row
    // says, and afterwards a picture is held only while a session's sound plays again: when
    // the sender stops but keeps its session, when the sound server takes no more sound and
    // when the session ends, the figure falls to 0 and the next picture shows at once.
    void soundSessionHoldsPicturesOnlyWhileItPlays_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("heldAfter");
        QTest::newRow("sound keeps coming") << "keeps sending" << true;
        QTest::newRow("the sender stops, its session stays") << "stops sending" << false;
        QTest::newRow("the sound server stops taking sound") << "sink suspended" << false;
        QTest::newRow("the session ends while a picture is held") << "ends" << false;
        QTest::newRow("a new session after a silent one") << "new session" << true;
    }
    void soundSessionHoldsPicturesOnlyWhileItPlays()
    {
        QFETCH(QString, then);
        QFETCH(bool, heldAfter);
        if (QAudioDeviceInfo::defaultOutputDevice().isNull())
            QSKIP("no audio output device");
        const int silenceMs = MirrorAudio::AudioOutput::kSilenceMs;
        PrivateSink sink;
        QVERIFY(sink.loaded());
        cv::FrameRendererWidget widget(nullptr);
        auto session = std::make_unique<SoundSession>(sink.name());
        QVERIFY(session->started());
        auto playSteadily = [&] {
            session->send();
            return session->waitUntilPlayingSteadily(30000);
        };
        QVERIFY2(playSteadily(), "the sound server never took the sound steadily");
        QVERIFY(PictureHold::soundDelay().count() > 0);
        receiveOnAnotherThread(widget, 1);
        QVERIFY2(indexOf(widget.currentImage()) != 1, "a picture shown at once while its sound plays");

        const Clock::time_point changed = Clock::now();
        if (then == "keeps sending") {
            QTest::qWait(3 * silenceMs);
        } else if (then == "stops sending") {
            session->stopSending();
        } else if (then == "sink suspended") {
            QVERIFY(sink.suspend(true));
        } else if (then == "ends") {
            session.reset();
        } else if (then == "new session") {
            session->stopSending();
            QTRY_VERIFY_WITH_TIMEOUT(PictureHold::soundDelay().count() == 0, 10000);
            session = std::make_unique<SoundSession>(sink.name());
            QVERIFY(session->started());
            QVERIFY2(playSteadily(), "the new session's sound was never taken steadily");
        }
        if (!heldAfter) {
            // A generous wait (a loaded machine); the time it took in the message.
            while (PictureHold::soundDelay().count() != 0 && msSince(changed) < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const QString seen = QStringLiteral("figure %1 us %2 ms after the change; longest feed gap %3 ms")
                                 .arg(PictureHold::soundDelay().count())
                                 .arg(msSince(changed))
                                 .arg(session ? session->longestFeedGapMs() : 0);
        QVERIFY2((PictureHold::soundDelay().count() > 0) == heldAfter, qPrintable(seen));
        // The picture held before the change comes either way.
        QVERIFY2(waitForPicture(widget, 1, Clock::now()) >= 0, qPrintable(seen));

        receiveOnAnotherThread(widget, 2);
        if (heldAfter) {
            QVERIFY2(indexOf(widget.currentImage()) == 1, qPrintable("shown at once; " + seen));
            QVERIFY2(waitForPicture(widget, 2, Clock::now()) >= 0, qPrintable("never shown; " + seen));
        } else {
            QVERIFY2(indexOf(widget.currentImage()) == 2, qPrintable("held; " + seen));
        }
    }

    // The real pipeline (preview server, decoder thread, preview) with a sound delay: no
    // picture is shown before the delay has passed since the first picture was handed over.
    void pipelineShowsPicturesAfterTheSoundDelay()
    {
        QTemporaryDir dir;
        const TestStream red = makeTestStream(dir.path(), QStringLiteral("color=c=red:s=320x180:r=25"), 12);
        QVERIFY2(red.isValid(), "ffmpeg with libx264 made no stream");
        VideoPreview preview(nullptr);
        preview.resize(320, 180);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QVERIFY(!isRed(rendererOf(preview)->currentImage()));

        PictureHold::setSoundDelay(milliseconds(120));
        const Clock::time_point handedOver = Clock::now();
        StreamFeeder feeder(red);
        feeder.once();
        double shownAfter = -1;
        while (msSince(handedOver) < 30000 && shownAfter < 0) {
            if (isRed(rendererOf(preview)->currentImage()))
                shownAfter = msSince(handedOver);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        QVERIFY2(shownAfter >= 120.0, qPrintable(QStringLiteral("shown after %1 ms").arg(shownAfter)));
        QTRY_VERIFY_WITH_TIMEOUT(feeder.finished(), 30000);
    }
};

QTEST_MAIN(TestPictureHold)
#include "tst_picturehold.moc"
