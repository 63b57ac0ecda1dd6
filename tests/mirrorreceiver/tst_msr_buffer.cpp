// The audio jitter buffer: sequence arithmetic, gaps, late and duplicate packets and
// flushes with a fake decoder whose PCM is the payload itself; then real AAC-ELD units of
// the program's own encoder decoding back to the tone they were made from.
#include "aac_decoder.h"
#include "fakedecoder.h"
#include "msr_buffer.h"
#include "tone.h"

#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const int kFakeFrame = 8;
const msr_decoder_hooks kFake = fakedecoder::hooks(kFakeFrame);

QByteArray packet(int seq)
{
    return tone::rtpPacket(uint16_t(seq), 0, QByteArray("seq") + QByteArray::number(seq));
}

// Everything the buffer gives now, "seqN" for real packets, "gap" for silence, "empty"
// for a packet that did not decode.
QStringList drain(msr_buffer* buffer, int noResend)
{
    QStringList out;
    int length = 0;
    while (const void* pcm = msr_buffer_dequeue(buffer, &length, noResend)) {
        const QByteArray bytes(static_cast<const char*>(pcm), length);
        if (length == 0)
            out << "empty";
        else if (bytes == QByteArray(kFakeFrame, '\0'))
            out << "gap";
        else
            out << QString::fromLatin1(bytes);
    }
    return out;
}

QStringList gaps(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << "gap";
    return out;
}

struct Resend {
    int first = -1;
    int count = 0;
};
void recordResend(void* user, unsigned short first, unsigned short count)
{
    auto* r = static_cast<Resend*>(user);
    r->first = first;
    r->count = count;
}

} // namespace

class TestMsrBuffer : public QObject
{
    Q_OBJECT

private slots:
    void sequences_data()
    {
        // Steps: "qN" queues packet N (expecting the result after '='), "f N" flushes to N,
        // "d" drains with no_resend 1, "w" drains with no_resend 0.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("wrap at 65535") << QStringList{"q65534=1", "q65535=1", "q0=1", "q1=1", "d"}
                                       << QStringList{"seq65534", "seq65535", "seq0", "seq1"};
        QTest::newRow("out of order within the window") << QStringList{"q5=1", "q7=1", "q6=1", "d"}
                                                        << QStringList{"seq5", "seq6", "seq7"};
        QTest::newRow("gap filled with one frame of silence, late packet dropped")
            << QStringList{"q10=1", "q12=1", "d", "q11=0", "d"} << QStringList{"seq10", "gap", "seq12"};
        QTest::newRow("gap across the wrap") << QStringList{"q65535=1", "q1=1", "d"}
                                             << QStringList{"seq65535", "gap", "seq1"};
        QTest::newRow("duplicate dropped") << QStringList{"q20=1", "q20=0", "q21=1", "q21=0", "d"}
                                           << QStringList{"seq20", "seq21"};
        QTest::newRow("far ahead restarts the window") << QStringList{"q100=1", "q140=1", "d"}
                                                       << QStringList{"seq140"};
        QTest::newRow("just inside the window") << QStringList{"q100=1", "q131=1", "d"}
                                                << (QStringList{"seq100"} + gaps(30) + QStringList{"seq131"});
        QTest::newRow("waiting for a resend") << QStringList{"q10=1", "q12=1", "w", "q11=1", "w"}
                                              << QStringList{"seq10", "seq11", "seq12"};
        QTest::newRow("flush to a number") << QStringList{"q1=1", "q2=1", "f 1000", "q999=0", "q1000=1", "d"}
                                           << QStringList{"seq1000"};
        QTest::newRow("flush 70000 empties") << QStringList{"q1=1", "f 70000", "d", "q500=1", "d"}
                                             << QStringList{"seq500"};
        QTest::newRow("flush -1 empties") << QStringList{"q1=1", "f -1", "q7=1", "q8=1", "d"}
                                          << QStringList{"seq7", "seq8"};
        QTest::newRow("undecodable payload taken out empty") << QStringList{"qbad=1", "d"} << QStringList{"empty"};
        QTest::newRow("drained, then the next in order") << QStringList{"q3=1", "d", "q4=1", "d", "q3=0", "d"}
                                                         << QStringList{"seq3", "seq4"};
    }
    void sequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        msr_buffer* buffer = msr_buffer_init_with_decoder(&kFake);
        QVERIFY(buffer);
        QStringList got;
        for (const QString& step : steps) {
            if (step.startsWith("qbad")) {
                const QByteArray p = tone::rtpPacket(50, 0, "bad");
                QCOMPARE(msr_buffer_queue(buffer, reinterpret_cast<const unsigned char*>(p.constData()),
                                          uint16_t(p.size()), 1), 1);
            } else if (step.startsWith('q')) {
                const QStringList parts = step.mid(1).split('=');
                const QByteArray p = packet(parts[0].toInt());
                QCOMPARE(msr_buffer_queue(buffer, reinterpret_cast<const unsigned char*>(p.constData()),
                                          uint16_t(p.size()), 1),
                         parts[1].toInt());
            } else if (step.startsWith('f')) {
                msr_buffer_flush(buffer, step.mid(2).toInt());
            } else {
                got += drain(buffer, step == "d" ? 1 : 0);
            }
        }
        QCOMPARE(got, expected);
        msr_buffer_destroy(buffer);
    }

    void resendRequests()
    {
        msr_buffer* buffer = msr_buffer_init_with_decoder(&kFake);
        for (int seq : {10, 14}) {
            const QByteArray p = packet(seq);
            msr_buffer_queue(buffer, reinterpret_cast<const unsigned char*>(p.constData()), uint16_t(p.size()), 1);
        }
        QCOMPARE(drain(buffer, 0), QStringList{"seq10"});
        Resend resend;
        msr_buffer_handle_resends(buffer, recordResend, &resend);
        QCOMPARE(resend.first, 11);
        QCOMPARE(resend.count, 3);
        msr_buffer_destroy(buffer);
    }

    void lengthsOutsideThePacketRangeRefused()
    {
        msr_buffer* buffer = msr_buffer_init_with_decoder(&kFake);
        QByteArray big(32769, 'x');
        QCOMPARE(msr_buffer_queue(buffer, reinterpret_cast<const unsigned char*>(big.constData()), 11, 1), -1);
        QCOMPARE(msr_buffer_queue(buffer, reinterpret_cast<const unsigned char*>(big.constData()), 0, 1), -1);
        // A payload far longer than any PCM area is decoded, never past the area.
        big[0] = char(0x80);
        big[2] = 0;
        big[3] = 9;
        QCOMPARE(msr_buffer_queue(buffer, reinterpret_cast<const unsigned char*>(big.constData()), 32768, 1), 1);
        int length = 0;
        QVERIFY(msr_buffer_dequeue(buffer, &length, 1));
        QCOMPARE(length, MSR_BUFFER_PCM_AREA);
        msr_buffer_destroy(buffer);
    }

    // Real units of the program's own encoder, through the real decoder: one 1920-byte
    // frame each, and the tone comes back at 1 kHz.
    void eldToneDecodesBackToTheTone()
    {
        const std::vector<QByteArray> units = tone::eldUnits(200, 1000.0, 0.5);
        msr_buffer* buffer = msr_buffer_init(MSR_DECODER_AAC_ELD);
        QVERIFY(buffer);
        QByteArray pcm;
        int pieces = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            const QByteArray p = tone::rtpPacket(uint16_t(65500 + i), uint32_t(i * 480), units[i]);
            QCOMPARE(msr_buffer_queue(buffer, reinterpret_cast<const unsigned char*>(p.constData()),
                                      uint16_t(p.size()), 1), 1);
            int length = 0;
            while (const void* out = msr_buffer_dequeue(buffer, &length, 1)) {
                QCOMPARE(length, tone::kFrameBytes);
                pcm.append(static_cast<const char*>(out), length);
                ++pieces;
            }
        }
        QCOMPARE(pieces, 200);
        const QByteArray steady = pcm.mid(20 * tone::kFrameBytes); // past the codec's delay
        const double frequency = tone::dominantFrequency(steady);
        QVERIFY2(std::abs(frequency - 1000.0) < 20.0, qPrintable(QString::number(frequency)));
        const double level = tone::rms(steady);
        QVERIFY2(level > 0.30 && level < 0.40, qPrintable(QString::number(level))); // 0.5 / sqrt(2)
        msr_buffer_destroy(buffer);
    }

    // A payload the real decoder refuses is still queued and comes out in its turn with
    // length 0 (not as silence); the decoder goes on with the next real unit.
    void garbageDoesNotDecode_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("300 bytes of FF") << QByteArray(300, char(0xff));
        QTest::newRow("300 bytes of AA") << QByteArray(300, char(0xaa));
        QTest::newRow("one byte") << QByteArray(1, char(0xff));
    }
    void garbageDoesNotDecode()
    {
        QFETCH(QByteArray, payload);
        const QByteArray unit = tone::eldUnits(1, 1000.0, 0.5).front();
        msr_buffer* buffer = msr_buffer_init(MSR_DECODER_AAC_ELD);
        const QByteArray garbage = tone::rtpPacket(1, 0, payload);
        const QByteArray good = tone::rtpPacket(2, 480, unit);
        for (const QByteArray& p : {garbage, good})
            QCOMPARE(msr_buffer_queue(buffer, reinterpret_cast<const unsigned char*>(p.constData()), uint16_t(p.size()), 1), 1);
        int length = -1;
        QVERIFY(msr_buffer_dequeue(buffer, &length, 1));
        QCOMPARE(length, 0);
        QVERIFY(msr_buffer_dequeue(buffer, &length, 1));
        QCOMPARE(length, tone::kFrameBytes);
        QVERIFY(!msr_buffer_dequeue(buffer, &length, 1));
        msr_buffer_destroy(buffer);
    }

    // A sender flooding undecodable units gets the first five reported whole and later
    // ones only at each power of two, with the running count. The count is the process's:
    // a sender gets a new decoder with every SETUP, and sessions decode at once. Four
    // decoders on four threads, 1000 units each, print one line per count up to five and
    // per power of two of the process's count (12 lines from a count of 0), not a series
    // each (48).
    void undecodableUnitsAreReportedSparingly()
    {
        const int kDecoders = 4;
        const int kUnits = 1000;
        std::vector<void*> decoders;
        for (int i = 0; i < kDecoders; ++i) {
            decoders.push_back(AACDecoderInit());
            QVERIFY(decoders.back());
        }
        QTemporaryFile capture;
        QVERIFY(capture.open());
        const quint64 before = AACDecoderFailureCount();
        fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        dup2(capture.handle(), STDOUT_FILENO);
        std::vector<std::thread> threads;
        std::atomic<int> decoded{0};
        for (void* decoder : decoders) {
            threads.emplace_back([decoder, &decoded] {
                const QByteArray garbage(300, char(0xff));
                char pcm[2048];
                for (int i = 0; i < kUnits; ++i) {
                    int length = -1;
                    AACDecoderDecode(decoder, garbage.constData(), unsigned(garbage.size()), pcm, sizeof pcm,
                                     &length);
                    if (length != 0)
                        ++decoded;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        for (void* decoder : decoders)
            AACDecoderDestroy(decoder);
        QCOMPARE(decoded.load(), 0);
        const quint64 after = AACDecoderFailureCount();
        QCOMPARE(after - before, quint64(kDecoders * kUnits));

        // The counts a line is due for; the threads may write them in any order.
        QList<quint64> due;
        for (quint64 count = before + 1; count <= after; ++count) {
            if (count <= 5 || (count & (count - 1)) == 0)
                due << count;
        }
        capture.seek(0);
        QList<QByteArray> lines = capture.readAll().split('\n');
        QCOMPARE(lines.takeLast(), QByteArray()); // what follows the final line break
        QCOMPARE(lines.size(), due.size());
        QList<quint64> counted;
        const QRegularExpression suffix(" \\((\\d+) undecodable units so far\\)$");
        for (const QByteArray& line : lines) {
            const QRegularExpressionMatch m = suffix.match(QString::fromLatin1(line));
            if (m.hasMatch())
                counted << m.captured(1).toULongLong();
        }
        std::sort(counted.begin(), counted.end());
        QList<quint64> dueWithCount;
        for (quint64 count : due) {
            if (count > 5)
                dueWithCount << count;
        }
        QCOMPARE(counted, dueWithCount);
    }
};

QTEST_GUILESS_MAIN(TestMsrBuffer)
#include "tst_msr_buffer.moc"
