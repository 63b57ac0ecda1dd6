// The decode pipeline with a real stream made by ffmpeg/libx264: what comes out must be
// what ffmpeg itself decodes (also when a picture comes as one frame per slice), the first
// 5 pictures after each configuration are dropped, the queue pushes back instead of
// dropping, a damaged unit's picture is not shown, and a configuration beyond the decoder's
// bounds shows nothing until the next one.
#include "decoderThread.h"
#include "loglines.h"
#include "teststream.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

QByteArray md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Records what the decoder thread emits, on the decoder thread.
class Pictures
{
public:
    explicit Pictures(decoderThread& thread)
    {
        QObject::connect(&thread, &decoderThread::RenderFrame, &thread,
                         [this](cv::VideoFrame frame) {
                             std::lock_guard<std::mutex> locker(mutex);
                             frames << frame;
                         },
                         Qt::DirectConnection);
    }
    int count() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return frames.size();
    }
    cv::VideoFrame at(int i) const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return frames.value(i);
    }
    bool waitFor(int n, int ms = 10000) const
    {
        QDeadlineTimer deadline(ms);
        while (count() < n && !deadline.hasExpired())
            QThread::msleep(10);
        return count() >= n;
    }

private:
    mutable std::mutex mutex;
    QList<cv::VideoFrame> frames;
};

void feed(decoderThread& thread, const TestStream& stream, int first = 0, int count = -1)
{
    const int end = count < 0 ? stream.pictures.size() : first + count;
    for (int i = first; i < end; ++i) {
        QByteArray unit = stream.pictures.at(i);
        thread.AVCDecode(reinterpret_cast<unsigned char*>(unit.data()), int(unit.size()));
    }
}

void configure(decoderThread& thread, QByteArray config)
{
    thread.ResetCodec(reinterpret_cast<unsigned char*>(config.data()), int(config.size()));
}

void configure(decoderThread& thread, const TestStream& stream)
{
    configure(thread, stream.config);
}

// Parameter sets announcing 12000x12000 pictures and 16 reference frames.
const QByteArray kHugeConfig = QByteArray::fromHex("0000000167420033d84400bb801776400000000168ce3c80");

} // namespace

class TestDecoderThread : public QObject
{
    Q_OBJECT

private:
    // One collector for the whole run, made before anything logs: destinations are not
    // added while the logger's writer runs.
    std::unique_ptr<LogLines> logLines{new LogLines};
    QTemporaryDir dir;
    TestStream stream;     // 12 pictures of a moving test pattern
    QByteArray reference5; // ffmpeg's picture 5 of it

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        stream = makeTestStream(dir.path(), QStringLiteral("testsrc2=size=640x360:rate=25"), 12);
        QVERIFY2(stream.isValid(), "ffmpeg with libx264 made no stream");
        QCOMPARE(stream.pictures.size(), 12);
        reference5 = ffmpegPicture(stream.path, 5);
        QCOMPARE(reference5.size(), 640 * 360 * 3 / 2);
    }

    // Config + 12 pictures: 5 dropped ("drop frame" 4..0), the 6th is ffmpeg's picture 5
    // byte for byte; a second, identical configuration drops 5 again.
    void picturesMatchFfmpegAndEachConfigurationDropsFive()
    {
        LogLines& log = *logLines;
        log.clear();
        decoderThread thread(nullptr);
        Pictures out(thread);
        thread.startThread();

        for (int round = 1; round <= 2; ++round) {
            configure(thread, stream);
            feed(thread, stream);
            QVERIFY(out.waitFor(7 * round));
            QTest::qWait(100);
            QCOMPARE(out.count(), 7 * round);
            const cv::VideoFrame first = out.at(7 * (round - 1));
            QCOMPARE(first.size(), QSize(640, 360));
            QCOMPARE(md5(first.yuv420pBytes()), md5(reference5));
            QVERIFY(log.waitFor(QStringLiteral("drop frame"), 5 * round));
            QCOMPARE(log.matching(QStringLiteral("drop frame")).mid(5 * (round - 1)),
                     (QStringList{"drop frame 4", "drop frame 3", "drop frame 2", "drop frame 1",
                                  "drop frame 0"}));
            QCOMPARE(log.matching(QStringLiteral("Mirror reset codec parameter")).size(), round);
        }
    }

    // Pictures before any configuration: the decoder starts with none and gives nothing
    // (no crash); the configuration that follows brings the pictures.
    void picturesBeforeAnyConfigurationAreDiscarded()
    {
        decoderThread thread(nullptr);
        Pictures out(thread);
        thread.startThread();
        feed(thread, stream);
        QTest::qWait(300);
        QCOMPARE(out.count(), 0);
        configure(thread, stream);
        feed(thread, stream);
        QVERIFY(out.waitFor(7));
        QCOMPARE(md5(out.at(0).yuv420pBytes()), md5(reference5));
    }

    // With nobody taking, 5 packets fit; the 6th AVCDecode blocks until the loop has taken
    // all 5, and then every picture is decoded: nothing was dropped on the way in.
    void fullQueueBlocksTheProducerAndLosesNothing()
    {
        decoderThread thread(nullptr);
        Pictures out(thread);
        configure(thread, stream);
        feed(thread, stream, 0, 5);
        std::atomic_bool returned{false};
        std::thread producer([&] {
            feed(thread, stream, 5, 7);
            returned = true;
        });
        QTest::qWait(400);
        const bool blockedWhileNobodyTook = !returned;
        thread.startThread();
        QTRY_VERIFY_WITH_TIMEOUT(returned, 10000);
        producer.join();
        QVERIFY(blockedWhileNobodyTook);
        QVERIFY(out.waitFor(7));
        QTest::qWait(100);
        QCOMPARE(out.count(), 7);
        QCOMPARE(md5(out.at(0).yuv420pBytes()), md5(reference5));
    }

    // A truncated and a garbled unit are dropped by the decoder with a log line; the next
    // configuration and its stream give ffmpeg's pictures again.
    void damagedUnitsAreDroppedAndTheNextConfigurationRecovers_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("garbled") << "garbled";
    }
    void damagedUnitsAreDroppedAndTheNextConfigurationRecovers()
    {
        QFETCH(QString, damage);
        LogLines& log = *logLines;
        log.clear();
        decoderThread thread(nullptr);
        Pictures out(thread);
        thread.startThread();
        configure(thread, stream);
        feed(thread, stream, 0, 8);
        QVERIFY(out.waitFor(3));
        QByteArray bad = stream.pictures.at(8);
        if (damage == QLatin1String("truncated"))
            bad.truncate(bad.size() / 3);
        else
            for (int i = 8; i < bad.size(); i += 7)
                bad[i] = char(bad[i] ^ 0x5a);
        thread.AVCDecode(reinterpret_cast<unsigned char*>(bad.data()), int(bad.size()));
        QVERIFY2(log.waitFor(QStringLiteral("is damaged, dropped"), 1), "no log line for the damaged unit");
        QTest::qWait(100);
        QCOMPARE(out.count(), 3); // its picture was not shown

        configure(thread, stream);
        const int before = out.count();
        feed(thread, stream);
        QVERIFY(out.waitFor(before + 7));
        QCOMPARE(md5(out.at(before).yuv420pBytes()), md5(reference5));
    }

    // A configuration beyond the decoder's bounds, as the configuration or inside a
    // picture: refused with a log line, no picture comes out, and the next acceptable
    // configuration brings ffmpeg's pictures again.
    void configurationsBeyondTheBoundsShowNothing_data()
    {
        QTest::addColumn<bool>("insidePicture");
        QTest::addColumn<QString>("logged");
        QTest::newRow("configuration") << false << "H.264 configuration refused";
        QTest::newRow("inside a picture") << true << "H.264 parameter set in a picture refused";
    }
    void configurationsBeyondTheBoundsShowNothing()
    {
        QFETCH(bool, insidePicture);
        QFETCH(QString, logged);
        LogLines& log = *logLines;
        log.clear();
        decoderThread thread(nullptr);
        Pictures out(thread);
        thread.startThread();
        int shown = 0;
        if (insidePicture) {
            configure(thread, stream);
            feed(thread, stream, 0, 8);
            QVERIFY(out.waitFor(3));
            shown = 3;
            QByteArray carrying = kHugeConfig + stream.pictures.at(8);
            thread.AVCDecode(reinterpret_cast<unsigned char*>(carrying.data()), int(carrying.size()));
            feed(thread, stream, 9, 3);
        } else {
            configure(thread, kHugeConfig);
            feed(thread, stream);
        }
        QVERIFY2(log.waitFor(logged, 1), "no log line for the refusal");
        QTest::qWait(300);
        QCOMPARE(out.count(), shown);

        configure(thread, stream);
        feed(thread, stream);
        QVERIFY(out.waitFor(shown + 7));
        QCOMPARE(md5(out.at(shown).yuv420pBytes()), md5(reference5));
    }

    // A picture sent as one frame per slice reaches the previews as ffmpeg decodes it, as
    // one sent whole does.
    void picturesSentInSlicesMatchFfmpeg_data()
    {
        QTest::addColumn<bool>("oneSlicePerFrame");
        QTest::newRow("one slice per frame") << true;
        QTest::newRow("whole pictures") << false;
    }
    void picturesSentInSlicesMatchFfmpeg()
    {
        QFETCH(bool, oneSlicePerFrame);
        EncoderOptions options;
        options.x264Params = QStringLiteral("slices=4:threads=1"); // one thread: exactly 4 slices
        const TestStream sliced = makeTestStream(dir.path(), QStringLiteral("testsrc2=size=640x360:rate=25"), 12,
                                                 QStringLiteral("sliced.h264"), options);
        QVERIFY2(sliced.isValid(), "ffmpeg with libx264 made no stream");
        const QList<QByteArray> reference = ffmpegPictures(sliced.path, 640, 360);
        QCOMPARE(reference.size(), 12);

        decoderThread thread(nullptr);
        Pictures out(thread);
        thread.startThread();
        configure(thread, sliced);
        for (const QByteArray& picture : sliced.pictures) {
            const QList<QByteArray> frames = oneSlicePerFrame ? sliceUnits(picture) : QList<QByteArray>{picture};
            QCOMPARE(frames.size(), oneSlicePerFrame ? 4 : 1);
            for (QByteArray frame : frames)
                thread.AVCDecode(reinterpret_cast<unsigned char*>(frame.data()), int(frame.size()));
        }
        QVERIFY(out.waitFor(7));
        QTest::qWait(100);
        QCOMPARE(out.count(), 7);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(md5(out.at(i).yuv420pBytes()), md5(reference.at(5 + i)));
    }
};

QTEST_GUILESS_MAIN(TestDecoderThread)
#include "tst_decoderthread.moc"
