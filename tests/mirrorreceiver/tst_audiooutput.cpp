// The mirrored sound's output device. The gain needs no sound server; the rest needs the
// default output device (the suite runs unit tests under a private PulseAudio) and is
// skipped without one.
#include "audiooutput.h"
#include "QsLog.h"

#include <QAudioDeviceInfo>
#include <QtTest>

using MirrorAudio::AudioOutput;

namespace {

// 60 ms of 44100 Hz stereo s16: the most sound that may wait in the output.
const int kTargetBytes = 10584;

// Bytes numbered by their position, so that what is left shows what was cut.
QByteArray counting(int from, int length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char((from + i) % 251);
    return bytes;
}

QStringList gLogLines;
void captureLog(const QString& line, QsLogging::Level)
{
    gLogLines << line;
}

QByteArray samples(std::initializer_list<qint16> values)
{
    QByteArray bytes;
    for (qint16 v : values) {
        bytes.append(char(v & 0xff));
        bytes.append(char((v >> 8) & 0xff));
    }
    return bytes;
}

QList<long long> gPublished;
void recordHeld(long long microseconds)
{
    gPublished << microseconds;
}

bool haveDevice()
{
    return !QAudioDeviceInfo::defaultOutputDevice().isNull();
}

} // namespace

class TestAudioOutput : public QObject
{
    Q_OBJECT

private slots:
    void gain_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("0 dB unchanged") << 0.0f << samples({1000, -32768, 32767}) << samples({1000, -32768, 32767});
        QTest::newRow("-6 dB") << -6.0f << samples({1000, -1000}) << samples({501, -501});
        QTest::newRow("-144 dB silent") << -144.0f << samples({32767, -32768}) << samples({0, 0});
    }
    void gain()
    {
        QFETCH(float, volume);
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        AudioOutput::applyGain(in.data(), in.size(), volume);
        QCOMPARE(in, out);
    }

    void onlySixteenBitsAndOnlyOnce()
    {
        AudioOutput output;
        QVERIFY(!output.init(24, 2, 44100));
        if (!haveDevice())
            QSKIP("no audio output device");
        QVERIFY(output.init(16, 2, 44100));
        QVERIFY(!output.init(16, 2, 44100));
    }

    void pushedSoundIsReadBack()
    {
        if (!haveDevice())
            QSKIP("no audio output device");
        AudioOutput output;
        QVERIFY(output.init(16, 2, 44100));
        output.output(QByteArray(1920, 'a')); // stopped: dropped
        QCOMPARE(output.buffered(), 0);
        output.start();
        output.output(QByteArray(1920, 'b'));
        QByteArray read(4096, '\0');
        QCOMPARE(output.read(read.data(), 4096), qint64(1920));
        QCOMPARE(output.buffered(), 0);
        output.output(QByteArray(1000, 'c'));
        output.flush();
        output.output(QByteArray(100, 'd'));
        QCOMPARE(output.read(read.data(), 4096), qint64(100));
        QCOMPARE(read.left(100), QByteArray(100, 'd'));
        output.stop();
        output.output(QByteArray(100, 'e'));
        QCOMPARE(output.buffered(), 0);
    }

    // A device that stops reading never makes the buffer grow past its bound; what stays
    // is the newest sound.
    void bufferBoundedNewestKept()
    {
        if (!haveDevice())
            QSKIP("no audio output device");
        AudioOutput output;
        QVERIFY(output.init(16, 2, 44100));
        output.start();
        for (int i = 0; i < 400; ++i) {
            QByteArray piece(1920, char(i & 0x7f));
            output.output(piece);
            QVERIFY(output.buffered() <= 3 * 32768);
        }
        QByteArray read(4 * 32768, '\0');
        const qint64 n = output.read(read.data(), read.size());
        QVERIFY(n > 0);
        QCOMPARE(read.at(int(n) - 1), char(399 & 0x7f));
    }

    // What waits before each push's sound is published (castview holds the picture that goes
    // with it that long); a stop publishes 0, so the preview holds nothing once the sound
    // session is gone.
    void heldSoundIsPublished()
    {
        if (!haveDevice())
            QSKIP("no audio output device");
        AudioOutput output;
        QVERIFY(output.init(16, 2, 44100));
        AudioOutput::setHeldSoundListener(recordHeld);
        gPublished.clear();
        output.start();
        output.output(QByteArray(1920, 'a')); // 10.9 ms
        output.output(QByteArray(1920, 'b'));
        output.stop();
        AudioOutput::setHeldSoundListener(nullptr);
        output.start();
        output.output(QByteArray(1920, 'c')); // nobody listens
        QCOMPARE(gPublished.size(), 3);
        const long long qtBuffer = qint64(AudioOutput::kDeviceBufferMs) * 1000;
        QVERIFY2(gPublished[0] >= 0 && gPublished[0] <= qtBuffer, qPrintable(QString::number(gPublished[0])));
        QVERIFY2(gPublished[1] >= 10884 && gPublished[1] <= 10884 + qtBuffer, qPrintable(QString::number(gPublished[1])));
        QCOMPARE(gPublished[2], 0LL);
    }

    // Sound beyond the latency target drops the oldest whole frames at once, and only then.
    void latencyTargetDropsOldestWholeFrames_data()
    {
        QTest::addColumn<int>("pushed");
        QTest::addColumn<int>("dropped");
        QTest::newRow("at the target") << kTargetBytes << 0;
        QTest::newRow("one frame over") << kTargetBytes + 4 << 4;
        QTest::newRow("half a frame over") << kTargetBytes + 2 << 4;
        QTest::newRow("a start's backlog") << 20 * 1920 << 20 * 1920 - kTargetBytes;
    }
    void latencyTargetDropsOldestWholeFrames()
    {
        QFETCH(int, pushed);
        QFETCH(int, dropped);
        if (!haveDevice())
            QSKIP("no audio output device");
        AudioOutput output;
        QVERIFY(output.init(16, 2, 44100));
        output.start();
        for (int at = 0; at < pushed; at += 1920)
            output.output(counting(at, qMin(1920, pushed - at)));
        QCOMPARE(output.buffered(), pushed - dropped);
        QCOMPARE(output.droppedBytes(), qint64(dropped));
        QCOMPARE(output.drops() > 0, dropped > 0);
        QByteArray read(pushed, '\0');
        QCOMPARE(output.read(read.data(), read.size()), qint64(pushed - dropped));
        QCOMPARE(read.left(pushed - dropped), counting(dropped, pushed - dropped));
    }

    // Each of the audio output's reads takes what it asks for and no more: sound read
    // ahead into a buffer of the device would wait there, out of the bound's sight.
    void readsTakeOnlyWhatIsAsked()
    {
        if (!haveDevice())
            QSKIP("no audio output device");
        AudioOutput output;
        QVERIFY(output.init(16, 2, 44100));
        output.start();
        output.output(counting(0, 8000));
        QByteArray read(3528, '\0');
        QCOMPARE(output.read(read.data(), read.size()), qint64(3528));
        QCOMPARE(output.buffered(), 8000 - 3528);
        QCOMPARE(output.bytesAvailable(), qint64(8000 - 3528));
    }

    // A stalled device drops sound with every push: the log gets a sum now and then, not a
    // line per push.
    void dropsAreLoggedAsSums()
    {
        if (!haveDevice())
            QSKIP("no audio output device");
        gLogLines.clear();
        QsLogging::Logger::instance().setLoggingLevel(QsLogging::TraceLevel);
        QsLogging::Logger::instance().addDestination(QsLogging::DestinationFactory::MakeFunctorDestination(captureLog));
        {
            AudioOutput output;
            QVERIFY(output.init(16, 2, 44100));
            output.start();
            for (int i = 0; i < 500; ++i)
                output.output(QByteArray(1920, 'x'));
            QCOMPARE(output.droppedBytes(), qint64(500 * 1920 - kTargetBytes));
            output.stop();
        }
        QsLogging::Logger::destroyInstance();
        const QStringList lines = gLogLines.filter("######audio too long flush.");
        // The first drop at once, the rest when the output stops.
        QCOMPARE(lines.size(), 2);
        qint64 total = 0;
        for (const QString& line : lines)
            total += QRegularExpression(" (\\d+) bytes dropped").match(line).captured(1).toLongLong();
        QCOMPARE(total, qint64(500 * 1920 - kTargetBytes));
    }
};

QTEST_GUILESS_MAIN(TestAudioOutput)
#include "tst_audiooutput.moc"
