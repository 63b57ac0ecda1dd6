// An RTP audio session with the program's audio callbacks and a recording sink: datagrams
// on a real UDP socket come out at the sink in sequence order, one Qt thread per session,
// and the session's requests (volume, flush, metadata) arrive in the forms the sink
// expects. Sound from anyone but the connected receiver is not played.
#include "servedreceiver.h"
#include "fakedecoder.h"
#include "logger.h"
#include "mirror_function_cb.h"
#include "mirror_peer_filter.h"
#include "mirroraudiohandler.h"
#include "msr_peer.h"
#include "msr_rtp.h"
#include "tone.h"

#include <QHostAddress>
#include <QMutex>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <cstring>

namespace {

const msr_decoder_hooks kFake = fakedecoder::hooks(8);

// Records every call with the thread it ran on; flags calls that overlap.
class RecordingSink : public MirrorAudioHandler
{
public:
    void* audioInit(int bits, int channels, int samplerate) override
    {
        enter(QString("init %1 %2 %3").arg(bits).arg(channels).arg(samplerate));
        leave();
        return &token;
    }
    void audioProcess(void* session, const QByteArray& pcm) override
    {
        enter(session == &token ? (pcm == QByteArray(8, '\0') ? "gap" : "pcm " + QString::fromLatin1(pcm))
                                : "wrong session");
        leave();
    }
    void audioDestroy(void* session) override
    {
        enter(session == &token ? "destroy" : "wrong session");
        leave();
    }
    void audioFlush(void*) override
    {
        enter("flush");
        leave();
    }
    void audioSetVolume(void*, float volume) override
    {
        enter(QString("volume %1").arg(double(volume)));
        leave();
    }
    void audioSetMetadata(void*, const QByteArray& data) override
    {
        enter("metadata " + QString::fromLatin1(data));
        leave();
    }

    QStringList calls()
    {
        QMutexLocker lock(&mutex);
        return log;
    }
    QList<QThread*> threads()
    {
        QMutexLocker lock(&mutex);
        return threadLog;
    }
    std::atomic<int> overlaps{0};

private:
    void enter(const QString& call)
    {
        if (busy.fetch_add(1) != 0)
            overlaps++;
        QMutexLocker lock(&mutex);
        log << call;
        threadLog << QThread::currentThread();
    }
    void leave() { busy--; }

    int token = 0;
    std::atomic<int> busy{0};
    QMutex mutex;
    QStringList log;
    QList<QThread*> threadLog;
};

msr_callbacks callbacksFor(RecordingSink* sink)
{
    msr_callbacks cb;
    memset(&cb, 0, sizeof(cb));
    cb.opaque = sink;
    cb.audio_init = audio_init;
    cb.audio_process = audio_process;
    cb.audio_destroy = audio_destroy;
    cb.audio_flush = audio_flush;
    cb.audio_set_volume = audio_set_volume;
    cb.audio_set_metadata = audio_set_metadata;
    cb.audio_set_coverart = audio_set_coverart;
    return cb;
}

struct Ports {
    unsigned short control = 0, timing = 0, data = 0;
};

void sendTo(unsigned short port, const QByteArray& datagram, const QHostAddress& from = QHostAddress::LocalHost)
{
    QUdpSocket socket;
    socket.bind(from, 0);
    socket.writeDatagram(datagram, QHostAddress::LocalHost, port);
    socket.waitForBytesWritten(1000);
}

QByteArray packet(int seq)
{
    return tone::rtpPacket(uint16_t(seq), 0, QByteArray("seq") + QByteArray::number(seq));
}

// The callbacks' lines on Qt's debug output, as the program writes them.
QMutex gTraceMutex;
QStringList gTraces;

void captureTrace(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&gTraceMutex);
    gTraces << message;
}

} // namespace

class TestMirrorAudioBridge : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        msr_peer_set_filter(mirror_peer_is_hub);
        ServedReceiver::serve(QStringLiteral("127.0.0.1"));
    }
    void cleanup() { msr_peer_set_filter(nullptr); }

    void sessionCallsArriveInOrderOnTheSessionThread()
    {
        RecordingSink sink;
        const msr_callbacks cb = callbacksFor(&sink);
        msr_rtp* rtp = msr_rtp_init_with_decoder(nullptr, &cb, &kFake);
        QVERIFY(rtp);
        Ports ports;
        msr_rtp_start(rtp, 1, 0, 0, &ports.control, &ports.timing, &ports.data);
        QVERIFY(ports.data && ports.control && ports.timing);
        QTRY_COMPARE(sink.calls().size(), 1);

        for (int seq : {5, 6, 8})
            sendTo(ports.data, packet(seq));
        sendTo(ports.timing, "timing"); // read and dropped, the sound goes on
        QByteArray retransmission(14, '\0');
        retransmission[1] = char(0xD6);
        sendTo(ports.control, retransmission); // too short behind its prefix: ignored
        sendTo(ports.data, QByteArray(11, 'x')); // shorter than a header: ignored
        sendTo(ports.data, packet(7)); // late: its place was played as silence
        sendTo(ports.data, packet(9));
        QTRY_COMPARE(sink.calls().size(), 6);

        msr_rtp_set_volume(rtp, 3.0f);
        QTRY_COMPARE(sink.calls().size(), 7);
        msr_rtp_set_volume(rtp, -200.0f);
        QTRY_COMPARE(sink.calls().size(), 8);
        msr_rtp_set_metadata(rtp, "first", 5);
        msr_rtp_set_metadata(rtp, "second", 6);
        msr_rtp_flush(rtp, 1000);
        QTRY_VERIFY(sink.calls().contains("metadata second"));
        sendTo(ports.data, packet(999)); // before the flushed window
        sendTo(ports.data, packet(1000));
        QTRY_VERIFY(sink.calls().contains("pcm seq1000"));
        msr_rtp_destroy(rtp);

        const QStringList expected{"init 16 2 44100", "pcm seq5", "pcm seq6", "gap", "pcm seq8", "pcm seq9",
                                   "volume 0", "volume -144", "flush", "metadata second", "pcm seq1000",
                                   "destroy"};
        QCOMPARE(sink.calls(), expected);
        QCOMPARE(sink.overlaps.load(), 0);
        const QList<QThread*> threads = sink.threads();
        for (QThread* thread : threads) {
            QCOMPARE(thread, threads.first());
            QVERIFY(thread != QThread::currentThread());
        }
    }

    // Two sessions one after the other: each its own thread; the first one's calls are
    // over (destroy) before the second begins.
    void sessionsInTurnGetTheirOwnThread()
    {
        RecordingSink sink;
        const msr_callbacks cb = callbacksFor(&sink);
        for (int round = 0; round < 2; ++round) {
            msr_rtp* rtp = msr_rtp_init_with_decoder(nullptr, &cb, &kFake);
            Ports ports;
            msr_rtp_start(rtp, 1, 0, 0, &ports.control, &ports.timing, &ports.data);
            sendTo(ports.data, packet(1));
            QTRY_COMPARE(sink.calls().size(), 2 + 3 * round);
            msr_rtp_destroy(rtp);
        }
        const QStringList calls = sink.calls();
        QCOMPARE(calls, (QStringList{"init 16 2 44100", "pcm seq1", "destroy", "init 16 2 44100", "pcm seq1",
                                     "destroy"}));
        const QList<QThread*> threads = sink.threads();
        QVERIFY(threads[0] == threads[2]);
        QVERIFY(threads[3] == threads[5]);
    }

    void soundFromOtherPeersIsNotPlayed()
    {
        RecordingSink sink;
        const msr_callbacks cb = callbacksFor(&sink);
        msr_rtp* rtp = msr_rtp_init_with_decoder(nullptr, &cb, &kFake);
        Ports ports;
        msr_rtp_start(rtp, 1, 0, 0, &ports.control, &ports.timing, &ports.data);
        sendTo(ports.data, packet(1), QHostAddress("127.0.0.2"));
        sendTo(ports.data, packet(2));
        QTRY_COMPARE(sink.calls().size(), 2);
        QThread::msleep(50);
        msr_rtp_destroy(rtp);
        QCOMPARE(sink.calls(), (QStringList{"init 16 2 44100", "pcm seq2", "destroy"}));
    }

    void neverStartedStopsAtOnce()
    {
        RecordingSink sink;
        const msr_callbacks cb = callbacksFor(&sink);
        msr_rtp* rtp = msr_rtp_init(nullptr, &cb, 2);
        QVERIFY(rtp);
        QElapsedTimer timer;
        timer.start();
        msr_rtp_stop(rtp);
        msr_rtp_destroy(rtp);
        // No thread to join: nothing to wait for (a join of none would block or crash).
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(sink.calls().isEmpty());
        msr_rtp_destroy(nullptr);
    }

    // A sender can make a callback come as often as it sends requests: each callback's line
    // is written a few times a second at most.
    void callbackLinesStayWithinTheirBudget_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("video_setup") << " --video_setup";
        QTest::newRow("video_close") << " video_close";
        QTest::newRow("audio_set_volume") << " audio_set_volume";
        QTest::newRow("audio_flush") << " audio_flush";
        QTest::newRow("audio_set_metadata") << " audio_set_metadata";
    }

    void callbackLinesStayWithinTheirBudget()
    {
        QFETCH(QString, line);
        const int repeats = 300;
        RecordingSink sink;
        void* session = audio_init(&sink, 16, 2, 44100);
        QVERIFY(session);
        gTraces.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureTrace);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < repeats; ++i) {
            if (line == " --video_setup")
                video_setup("127.0.0.1");
            else if (line == " video_close")
                video_close("127.0.0.1");
            else if (line == " audio_set_volume")
                audio_set_volume(&sink, session, -1.0f);
            else if (line == " audio_flush")
                audio_flush(&sink, session);
            else
                audio_set_metadata(&sink, session, "x", 1);
        }
        const qint64 elapsed = timer.elapsed();
        qInstallMessageHandler(previous);
        audio_destroy(&sink, session);
        const int written = gTraces.count(line);
        // At most 20 a period, and the budget's periods need not begin with this loop (an
        // earlier case may have opened the one it is in): a stretch of this length overlaps
        // at most one period more than it spans whole.
        QVERIFY2(written >= 1 && written <= 20 * (elapsed / 1000 + 2), qPrintable(QString::number(written)));
    }

    // Without a session every audio call only logs.
    void callsWithoutSessionDoNothing()
    {
        RecordingSink sink;
        audio_process(&sink, nullptr, "127.0.0.1", "x", 1);
        audio_flush(&sink, nullptr);
        audio_set_volume(&sink, nullptr, -3.0f);
        audio_set_metadata(&sink, nullptr, "x", 1);
        audio_set_coverart(&sink, nullptr, "x", 1);
        audio_destroy(&sink, nullptr);
        QVERIFY(sink.calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMirrorAudioBridge)
#include "tst_mirror_audio_bridge.moc"
