// The audio stream object: its PulseAudio commands (against recording fakes of pactl and
// pacmd), the packets it sends, and how its encoder thread cuts PCM into blocks.
#include "AudioStreamPacket.h"
#include "desktop_audio_encoder.h"
#include "desktop_audiotcp.h"
#include "fakepulsetools.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kGetDefault = "pactl get-default-sink";
const QString kList = "pactl list short sinks";
const QString kLoadNull = "pactl load-module module-null-sink sink_name=MiravaSink";
const QString kDescribe = "pacmd update-sink-proplist MiravaSink device.description=MiravaSink";

QString sinkLine(int index, const QString& name)
{
    return QString("%1\t%2\tmodule-null-sink.c\ts16le 2ch 44100Hz\tIDLE\n").arg(index).arg(name);
}

// Records the access units the encoder thread hands over.
class RecordingAudioTcp : public desktop_audiotcp
{
public:
    RecordingAudioTcp()
        : desktop_audiotcp("127.0.0.1", 9)
    {
    }

    void sendAudioPacket(const char*, int length) override
    {
        std::lock_guard<std::mutex> guard(lock);
        sizes.push_back(length);
    }

    int count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<int>(sizes.size());
    }

private:
    std::mutex lock;
    std::vector<int> sizes;
};

} // namespace

class TestDesktopAudioTcp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No PulseAudio server for the recorder: these tests feed the encoder themselves.
        qputenv("PULSE_SERVER", "unix:/nonexistent/tolvekcast-test");
    }

    void constructionEnsuresTheVirtualSink_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QStringList>("expected");
        const QString speaker = sinkLine(0, "Speaker");
        const QString output = sinkLine(1, "alsa_output.pci-0000_00_1b.0.analog-stereo");
        const QStringList create { kLoadNull, kDescribe,
                                   "pactl load-module module-loopback "
                                   "source=alsa_output.pci-0000_00_1b.0.analog-stereo.monitor sink=MiravaSink" };
        QTest::newRow("present") << speaker + sinkLine(4, "MiravaSink") << QStringList { kGetDefault, kList };
        QTest::newRow("a longer name counts as present")
            << sinkLine(4, "MiravaSinkOld") << QStringList { kGetDefault, kList };
        QTest::newRow("made from the first output sink") << speaker + output + sinkLine(2, "alsa_output.usb")
                                                          << QStringList { kGetDefault, kList, kList } + create;
        QTest::newRow("no sink at all") << QString() << QStringList { kGetDefault, kList, kList };
        QTest::newRow("no output sink") << speaker << QStringList { kGetDefault, kList, kList };
        QTest::newRow("short line skipped") << "garbage\n" + output << QStringList { kGetDefault, kList, kList } + create;
        QTest::newRow("name that is not a plain device name")
            << sinkLine(0, "alsa_output x;touch /tmp/tvc-injected") << QStringList { kGetDefault, kList, kList };
    }

    void constructionEnsuresTheVirtualSink()
    {
        QFETCH(QString, listing);
        QFETCH(QStringList, expected);
        FakeTools tools;
        tools.answer(listing, "alsa_output.pci-0000_00_1b.0.analog-stereo");
        desktop_audiotcp audio("127.0.0.1", 5000);
        QCOMPARE(tools.calls(), expected);
        // The user's default source is never touched.
        QVERIFY(tools.calls().filter("set-default-source").isEmpty());
    }

    // A sink listing that cannot be had counts as one that holds the virtual sink: nothing
    // is loaded on a guess.
    void unreadableListingCountsAsPresent()
    {
        FakeTools tools;
        tools.answer(sinkLine(0, "alsa_output.a"), "alsa_output.a");
        tools.removeTool("pactl");
        desktop_audiotcp audio("127.0.0.1", 5000);
        QCOMPARE(tools.calls(), QStringList());
    }

    void castSwitchesToTheVirtualSinkAndBack_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("defaultSink");
        QTest::addColumn<QStringList>("startCalls");
        QTest::addColumn<QStringList>("stopCalls");
        const QString listing = sinkLine(0, "alsa_output.hdmi") + sinkLine(3, "bluez_output.headset")
            + sinkLine(7, "MiravaSink");
        // The switch is on record, with the server it is made on (pactl info), before it is made.
        QTest::newRow("the previous default comes back by name")
            << listing << "bluez_output.headset" << QStringList { kList, "pactl info", "pactl set-default-sink 7" }
            << QStringList { "pactl set-default-sink bluez_output.headset" };
        QTest::newRow("unknown previous default: the first listed sink")
            << listing << QString() << QStringList { kList, "pactl info", "pactl set-default-sink 7" }
            << QStringList { kList, "pactl set-default-sink 0" };
        QTest::newRow("every virtual sink line is set, in order")
            << sinkLine(2, "MiravaSink") + sinkLine(5, "MiravaSink.2") << "alsa_output.a"
            << QStringList { kList, "pactl info", "pactl set-default-sink 2", "pactl set-default-sink 5" }
            << QStringList { "pactl set-default-sink alsa_output.a" };
    }

    void castSwitchesToTheVirtualSinkAndBack()
    {
        QFETCH(QString, listing);
        QFETCH(QString, defaultSink);
        QFETCH(QStringList, startCalls);
        QFETCH(QStringList, stopCalls);
        FakeTools tools;
        tools.answer(listing, defaultSink);
        desktop_audiotcp audio("127.0.0.1", 5000);
        tools.clear();
        QElapsedTimer clock;
        clock.start();
        audio.startRecorder();
        QVERIFY(clock.elapsed() >= 990);
        QCOMPARE(tools.calls(), startCalls);
        tools.clear();
        audio.stopRecorder();
        QCOMPARE(tools.calls(), stopCalls);
    }

    void stopWithoutStartOnlyRestores()
    {
        FakeTools tools;
        tools.answer(sinkLine(0, "alsa_output.a") + sinkLine(1, "MiravaSink"), "alsa_output.a");
        desktop_audiotcp audio("127.0.0.1", 5000);
        tools.clear();
        audio.stopRecorder();
        QCOMPARE(tools.calls(), QStringList { "pactl set-default-sink alsa_output.a" });
    }

    void modulesLoadedHereAreUnloaded()
    {
        FakeTools tools;
        tools.answer(sinkLine(0, "alsa_output.a"), "alsa_output.a", "17", "18");
        {
            desktop_audiotcp audio("127.0.0.1", 5000);
        }
        tools.clear();
        desktop_audiotcp::unloadVirtualAudioCable();
        QCOMPARE(tools.calls(), (QStringList { "pactl unload-module 18", "pactl unload-module 17" }));
        tools.clear();
        desktop_audiotcp::unloadVirtualAudioCable();
        QCOMPARE(tools.calls(), QStringList());
    }

    // Packets as the receiver sees them: the header bytes, and sequence numbers that
    // start at 0, grow by one and wrap from 65535 to 0.
    void packetsCarryTheHeaderAndAWrappingSequence()
    {
        FakeTools tools;
        tools.answer(sinkLine(0, "MiravaSink"), "alsa_output.a");
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
        receiver.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
        desktop_audiotcp audio("127.0.0.1", receiver.localPort());
        audio.startRecorder();

        const char payload[] = { 0x11, 0x22, 0x33 };
        const int total = 65536 + 2;
        const int batch = 256;
        int received = 0;
        quint16 expected = 0;
        QByteArray datagram;
        for (int sent = 0; sent < total;) {
            for (int i = 0; i < batch && sent < total; ++i, ++sent)
                audio.sendAudioPacket(payload, sizeof(payload));
            while (received < sent && receiver.waitForReadyRead(2000)) {
                while (receiver.hasPendingDatagrams()) {
                    datagram.resize(static_cast<int>(receiver.pendingDatagramSize()));
                    receiver.readDatagram(datagram.data(), datagram.size());
                    QCOMPARE(datagram.size(), AudioStreamPacket::kHeaderBytes + 3);
                    const uchar* b = reinterpret_cast<const uchar*>(datagram.constData());
                    const quint16 sequence = static_cast<quint16>(b[2] << 8 | b[3]);
                    if (sequence != expected)
                        QFAIL(qPrintable(QString("packet %1: sequence %2, expected %3").arg(received).arg(sequence).arg(expected)));
                    if (received == 0) {
                        QCOMPARE(datagram.left(2).toHex(), QByteArray("8060"));
                        QCOMPARE(datagram.mid(8, 4).toHex(), QByteArray("01000000"));
                        QCOMPARE(datagram.mid(12).toHex(), QByteArray("112233"));
                        const quint32 stamp = static_cast<quint32>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
                        QVERIFY(AudioStreamPacket::monotonicMilliseconds() - stamp < 5000);
                    }
                    ++expected;
                    ++received;
                }
            }
            QCOMPARE(received, sent);
        }
        QCOMPARE(expected, quint16(2));
        audio.stopRecorder();
    }

    void oversizedAccessUnitIsDroppedWithoutUsingASequenceNumber()
    {
        FakeTools tools;
        tools.answer(sinkLine(0, "MiravaSink"), "alsa_output.a");
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
        desktop_audiotcp audio("127.0.0.1", receiver.localPort());
        audio.startRecorder();
        const QByteArray tooLong(AudioStreamPacket::kMaxPayloadBytes + 1, 'x');
        const QByteArray longest(AudioStreamPacket::kMaxPayloadBytes, 'y');
        audio.sendAudioPacket(tooLong.constData(), tooLong.size());
        audio.sendAudioPacket(longest.constData(), longest.size());
        QVERIFY(receiver.waitForReadyRead(2000));
        QByteArray datagram(static_cast<int>(receiver.pendingDatagramSize()), 0);
        receiver.readDatagram(datagram.data(), datagram.size());
        QCOMPARE(datagram.size(), AudioStreamPacket::kBufferBytes);
        QCOMPARE(datagram.mid(2, 2).toHex(), QByteArray("0000"));
        QVERIFY(!receiver.waitForReadyRead(200));
        audio.stopRecorder();
    }

    // A stopped cast sends no more sound: once silenced, nothing goes out; a start still to
    // come does nothing and returns at once (a start already waiting: silenceEndsTheStartsWait).
    void silenceSendsNothingMore()
    {
        FakeTools tools;
        tools.answer(sinkLine(0, "MiravaSink"), "alsa_output.a");
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const char payload[] = { 0x11, 0x22, 0x33 };
        {
            desktop_audiotcp audio("127.0.0.1", receiver.localPort());
            audio.startRecorder();
            audio.sendAudioPacket(payload, sizeof(payload));
            QVERIFY(receiver.waitForReadyRead(2000));
            while (receiver.hasPendingDatagrams())
                receiver.receiveDatagram();
            audio.silence();
            audio.sendAudioPacket(payload, sizeof(payload));
            QVERIFY(!receiver.waitForReadyRead(300));
            audio.stopRecorder();
        }
        {
            desktop_audiotcp audio("127.0.0.1", receiver.localPort());
            tools.clear();
            audio.silence();
            QElapsedTimer clock;
            clock.start();
            audio.startRecorder();
            QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(tools.calls(), QStringList());
            audio.stopRecorder();
        }
    }

    // A start waiting for its recorder ends on a silence. The silence comes once the recorder,
    // made after the start's last look at the silence before its wait, knocks at the sound
    // server's door (a socket of the test's that never answers); the wait is made long, so
    // that its end on the silence cannot be taken for its end on time, however busy the machine.
    void silenceEndsTheStartsWait()
    {
        FakeTools tools;
        tools.answer(sinkLine(0, "MiravaSink"), "alsa_output.a");
        QTemporaryDir folder;
        const QByteArray path = QFile::encodeName(folder.filePath("native"));
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto closing = qScopeGuard([server] { ::close(server); });
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(server, 4) == 0);
        const QByteArray noServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:" + path);
        auto restoring = qScopeGuard([noServer] { qputenv("PULSE_SERVER", noServer); });

        // The cast session's worker makes, starts, stops and deletes the sound; the window
        // silences it.
        std::atomic<desktop_audiotcp*> sound {nullptr};
        std::atomic<bool> started {false};
        std::atomic<bool> finish {false};
        std::thread worker([&] {
            desktop_audiotcp audio("127.0.0.1", 9, std::chrono::seconds(30));
            sound = &audio;
            audio.startRecorder();
            started = true;
            while (!finish.load())
                QThread::msleep(10);
            sound = nullptr;
            audio.stopRecorder();
        });
        // However the test ends, the start ends and the worker with it.
        auto ending = qScopeGuard([&] {
            if (QTest::qWaitFor([&] { return sound.load() != nullptr; }, 20000))
                sound.load()->silence();
            finish = true;
            worker.join();
        });
        pollfd knock {server, POLLIN, 0};
        QVERIFY2(::poll(&knock, 1, 20000) == 1, "the recorder never came to the sound server");
        QVERIFY(!started.load());
        sound.load()->silence();
        // A bound that is the point: a third of the wait, more than any busy machine needs to
        // wake the start.
        QVERIFY(QTest::qWaitFor([&] { return started.load(); }, 10000));
    }

    // The window pauses, resumes and stops the cast's sound from the GUI thread: none of it
    // waits for a sound server that does not answer while the sound starts.
    void theWindowDoesNotWaitForAHungSoundServer()
    {
        FakeTools tools;
        tools.answer(sinkLine(0, "MiravaSink"), "alsa_output.a");
        desktop_audiotcp audio("127.0.0.1", 5000);
        tools.clear();
        tools.answerFile("hang", "1");
        std::thread start([&audio] { audio.startRecorder(); });
        std::thread answerAgain;
        // However the test ends, the sound server answers again and the start ends.
        auto ending = qScopeGuard([&] {
            if (answerAgain.joinable())
                answerAgain.join();
            tools.answerFile("hang", "");
            start.join();
        });
        QVERIFY(QTest::qWaitFor([&] { return tools.calls().contains(kList); }, 5000));
        answerAgain = std::thread([&tools] {
            QThread::msleep(3000);
            tools.answerFile("hang", "");
        });
        QElapsedTimer clock;
        clock.start();
        audio.pauseRecorder();
        audio.resumeRecorder();
        audio.silence();
        const qint64 took = clock.elapsed();
        QVERIFY2(took < 1500, qPrintable(QString::number(took)));
        ending.dismiss();
        answerAgain.join();
        start.join();
        // Silenced while it waited, the start set up nothing more.
        QCOMPARE(tools.calls(), QStringList{kList});
        audio.stopRecorder();
    }

    void packetBuildTable_data()
    {
        QTest::addColumn<int>("sequence");
        QTest::addColumn<quint32>("timestamp");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("zero") << 0 << quint32(0) << QByteArray("806000000000000001000000");
        QTest::newRow("big-endian fields") << 0x1234 << quint32(0xA1B2C3D4) << QByteArray("80601234a1b2c3d401000000");
        QTest::newRow("largest") << 65535 << quint32(0xFFFFFFFF) << QByteArray("8060ffffffffffff01000000");
    }

    void packetBuildTable()
    {
        QFETCH(int, sequence);
        QFETCH(quint32, timestamp);
        QFETCH(QByteArray, header);
        unsigned char buffer[AudioStreamPacket::kBufferBytes];
        memset(buffer, 0xEE, sizeof(buffer));
        const char payload[] = { 0x7F };
        QCOMPARE(AudioStreamPacket::build(buffer, static_cast<quint16>(sequence), timestamp, payload, 1), 13);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 13).toHex(), header + "7f");
        // The rest of the buffer is zeroed, not left from an earlier packet.
        QCOMPARE(buffer[13], uchar(0));
        QCOMPARE(buffer[AudioStreamPacket::kBufferBytes - 1], uchar(0));
        QCOMPARE(AudioStreamPacket::build(buffer, 0, 0, payload, 0), -1);
        QCOMPARE(AudioStreamPacket::build(buffer, 0, 0, nullptr, 1), -1);
    }

    // PCM arriving in pieces of any size is cut into exact 480-frame blocks; a
    // remainder waits for more; beyond the bound the oldest sound is dropped.
    void encoderCutsExactBlocks()
    {
        FakeTools tools;
        tools.answer(sinkLine(0, "MiravaSink"), "alsa_output.a");
        RecordingAudioTcp owner;
        desktop_audio_encoder encoder(&owner);
        encoder.start();
        const QByteArray piece(1000, '\0');
        for (int i = 0; i < 7; ++i)
            encoder.appendPcm(piece.constData(), piece.size());
        QTRY_COMPARE_WITH_TIMEOUT(owner.count(), 3, 5000);
        QTest::qWait(100);
        QCOMPARE(owner.count(), 3);
        encoder.appendPcm(piece.constData(), 680);
        QTRY_COMPARE_WITH_TIMEOUT(owner.count(), 4, 5000);
        encoder.stop();
    }

    void encoderBufferIsBounded()
    {
        FakeTools tools;
        tools.answer(sinkLine(0, "MiravaSink"), "alsa_output.a");
        RecordingAudioTcp owner;
        desktop_audio_encoder encoder(&owner);
        // Ten seconds of sound before the encoder runs: only the newest part is kept.
        const QByteArray second(176400, '\0');
        for (int i = 0; i < 10; ++i)
            encoder.appendPcm(second.constData(), second.size());
        encoder.start();
        const int kept = desktop_audio_encoder::kMaxBufferedBytes / 1920;
        QTRY_COMPARE_WITH_TIMEOUT(owner.count(), kept, 10000);
        QTest::qWait(100);
        QCOMPARE(owner.count(), kept);
        encoder.stop();
    }
};

QTEST_GUILESS_MAIN(TestDesktopAudioTcp)
#include "tst_desktop_audiotcp.moc"
