// The AAC-ELD encoder's configuration and output sizes.
#include "FdkAACEncoder.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

const int kFrames = 480;
// One block is 480 frames of two 16-bit samples, so 480 * 4 = 1920 bytes.
const int kBlockBytes = kFrames * 4;

// count blocks of a stereo sine (or silence with amplitude 0), s16le interleaved.
std::vector<int16_t> sineBlocks(int count, double frequency, double amplitude)
{
    std::vector<int16_t> samples(static_cast<size_t>(count * kFrames * 2));
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        // The frame index runs on across block borders, so the tone has no phase jump there.
        // Amplitude must stay within 1 for the cast below to fit: 0.99 * 32767 rounds to 32439.
        const double value = amplitude * 32767 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 44100.0);
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(std::lround(value));
    }
    return samples;
}

} // namespace

class TestFdkAACEncoder : public QObject
{
    Q_OBJECT

private slots:
    // The receiver decodes the raw stream with this fixed configuration (AAC-ELD,
    // 44100 Hz, stereo, 480-sample frames, no SBR); the encoder must produce exactly it.
    void configurationIsTheOneTheReceiverAssumes()
    {
        // No block is encoded first: the configuration must be there as soon as the encoder is
        // constructed.
        FdkAACEncoder encoder;
        QCOMPARE(encoder.audioSpecificConfig().toHex(), QByteArray("f8e85000"));
    }

    void everyBlockGivesOneBoundedAccessUnit_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("frequency");
        QTest::newRow("silence") << 0.0 << 1000.0;
        QTest::newRow("1 kHz") << 0.5 << 1000.0;
        QTest::newRow("loud 9 kHz") << 0.99 << 9000.0;
    }

    void everyBlockGivesOneBoundedAccessUnit()
    {
        QFETCH(double, amplitude);
        QFETCH(double, frequency);
        FdkAACEncoder encoder;
        // 92 * 480 frames at 44100 Hz is about one second of sound, enough to average the rate
        // over.
        const int blocks = 92;
        const std::vector<int16_t> pcm = sineBlocks(blocks, frequency, amplitude);
        char out[FdkAACEncoder::kAreaBytes];
        long total = 0;
        for (int b = 0; b < blocks; ++b) {
            // Zeroed for each block, so a call that leaves the count alone fails the check instead
            // of passing on the previous block's value.
            int count = 0;
            encoder.encode(reinterpret_cast<const char*>(pcm.data()) + b * kBlockBytes, kBlockBytes, out, &count);
            QVERIFY2(count > 0, qPrintable(QString("block %1 gave nothing").arg(b)));
            // The AAC buffer rule: at most 6144 bits per channel.
            QVERIFY(count <= 1536);
            total += count;
        }
        // 192 kbit/s: about 261 bytes per access unit on average.
        const double mean = static_cast<double>(total) / blocks;
        // 192000 * 480 / 44100 / 8 gives the 261 bytes; the mean may lie between about 222 and
        // 300. Silence is held only to the per-block limits.
        if (amplitude > 0)
            QVERIFY2(mean > 261 * 0.85 && mean < 261 * 1.15, qPrintable(QString::number(mean)));
    }

    void badInputLeavesTheResultAlone_data()
    {
        QTest::addColumn<bool>("nullInput");
        QTest::addColumn<int>("length");
        QTest::newRow("no data") << true << kBlockBytes;
        QTest::newRow("longer than the input area") << false << FdkAACEncoder::kAreaBytes + 1;
        QTest::newRow("negative length") << false << -1;
    }

    void badInputLeavesTheResultAlone()
    {
        QFETCH(bool, nullInput);
        QFETCH(int, length);
        FdkAACEncoder encoder;
        // Larger than the longest length tried (kAreaBytes + 1), so even an encoder that read it
        // all would stay inside this buffer.
        std::vector<char> pcm(FdkAACEncoder::kAreaBytes + 16, 0);
        char out[FdkAACEncoder::kAreaBytes];
        // A value no encoding gives, which tells an untouched count from one set to 0.
        int count = -7;
        encoder.encode(nullInput ? nullptr : pcm.data(), length, out, &count);
        QCOMPARE(count, -7);
    }

    void closedEncoderEncodesNothing()
    {
        FdkAACEncoder encoder;
        encoder.close();
        // Closing twice must be harmless.
        encoder.close();
        std::vector<char> pcm(kBlockBytes, 0);
        char out[FdkAACEncoder::kAreaBytes];
        int count = 0;
        // The block itself is valid, so only the closed state can keep the count at 0.
        encoder.encode(pcm.data(), kBlockBytes, out, &count);
        QCOMPARE(count, 0);
    }
};

QTEST_GUILESS_MAIN(TestFdkAACEncoder)
#include "tst_fdk_aac_encoder.moc"
