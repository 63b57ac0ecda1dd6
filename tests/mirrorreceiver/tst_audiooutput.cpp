// The mirrored sound's output device. The gain needs no sound server; the rest needs the
// default output device (the suite runs unit tests under a private PulseAudio) and is
// skipped without one.
#include "audiooutput.h"

#include <QAudioDeviceInfo>
#include <QtTest>

using MirrorAudio::AudioOutput;

namespace {

QByteArray samples(std::initializer_list<qint16> values)
{
    QByteArray bytes;
    for (qint16 v : values) {
        bytes.append(char(v & 0xff));
        bytes.append(char((v >> 8) & 0xff));
    }
    return bytes;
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
};

QTEST_GUILESS_MAIN(TestAudioOutput)
#include "tst_audiooutput.moc"
