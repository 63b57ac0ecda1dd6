// The resampler of the ALSA path: 16-bit stereo at 44100 Hz to 16-bit mono at 22050 Hz.
#include "AudioResample.h"

#include <QtTest>

#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

const int kBlockFrames = 1024;
// Two channels of two bytes each make 4 bytes a frame, so a block is 4096 bytes.
const int kBlockBytes = kBlockFrames * 4;

// The caller owns the result and must call initSwrConfig() before convert(); leaving that to the
// caller lets inputItCannotTake() also try one that was never initialised.
AudioResample* makeResampler()
{
    const AudioResampleParams input { AV_SAMPLE_FMT_S16, kBlockFrames, 44100, 2, AV_CH_LAYOUT_STEREO };
    const AudioResampleParams output { AV_SAMPLE_FMT_S16, 0, 22050, 0, AV_CH_LAYOUT_MONO };
    return new AudioResample(input, output);
}

// Stereo sine, the same on both channels, starting at frame first.
std::vector<int16_t> sine(int frames, double frequency, double amplitude, long first = 0)
{
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / 44100.0;
        samples[2 * static_cast<size_t>(i)] = samples[2 * static_cast<size_t>(i) + 1] =
            static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * frequency * t)));
    }
    return samples;
}

// Root mean square as a share of full scale (32768); a count of 0 gives 0 instead of dividing by
// zero.
double rms(const int16_t* samples, int count)
{
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count ? std::sqrt(sum / count) / 32768.0 : 0;
}

} // namespace

class TestAudioResample : public QObject
{
    Q_OBJECT

private slots:
    void fullBlockBecomesAboutHalfAsManyMonoFrames()
    {
        QScopedPointer<AudioResample> resampler(makeResampler());
        QCOMPARE(resampler->initSwrConfig(), 0);
        long first = 0;
        // One resampler takes all 20 blocks, so what its filter holds back from one call comes out
        // in the next.
        for (int call = 0; call < 20; ++call) {
            const std::vector<int16_t> block = sine(kBlockFrames, 1000, 0.5, first);
            first += kBlockFrames;
            uint8_t** out = nullptr;
            int outLength = 0;
            QCOMPARE(resampler->convert(block.data(), kBlockBytes, &out, &outLength), 0);
            QVERIFY(out);
            // 512 mono frames, give or take the filter's delay.
            QVERIFY2(outLength >= 960 && outLength <= 1060, qPrintable(QString::number(outLength)));
            // The first two blocks are left out of the level check. outLength counts bytes, so
            // half of it is the number of mono samples.
            if (call >= 2) {
                // Past the filter's start-up the level is kept: a sine of amplitude 0.5
                // has an RMS of 0.354.
                const double level = rms(reinterpret_cast<const int16_t*>(out[0]), outLength / 2);
                QVERIFY2(std::abs(level - 0.354) < 0.02, qPrintable(QString::number(level)));
            }
        }
    }

    void shortBlockIsPaddedToAFullOne()
    {
        // Two separate resamplers, so that the full block leaves nothing in the filter of the one
        // given the short block.
        QScopedPointer<AudioResample> full(makeResampler());
        QScopedPointer<AudioResample> part(makeResampler());
        QCOMPARE(full->initSwrConfig(), 0);
        QCOMPARE(part->initSwrConfig(), 0);
        const std::vector<int16_t> block = sine(kBlockFrames, 1000, 0.5);
        uint8_t** out = nullptr;
        int fullLength = 0;
        int partLength = 0;
        QCOMPARE(full->convert(block.data(), kBlockBytes, &out, &fullLength), 0);
        // Only 100 bytes are announced, though the sine goes on behind them: had the rest been
        // converted too, the level below would be near 0.354 instead of under 0.01. out now points
        // at this second result.
        QCOMPARE(part->convert(block.data(), 100, &out, &partLength), 0);
        QCOMPARE(partLength, fullLength);
        // Past the 25 given frames (about 12 at the output rate) the rest is silence.
        const int16_t* mono = reinterpret_cast<const int16_t*>(out[0]);
        // Skipping 64 samples leaves room for the 12 or so real ones and the filter's ringing
        // after them.
        QVERIFY(rms(mono + 64, partLength / 2 - 64) < 0.01);
    }

    // Null or empty input counts as success with nothing to do (0); a block one frame too long, or
    // a missing initSwrConfig(), is an error (-1). In all four cases the output arguments stay as
    // they were.
    void inputItCannotTake_data()
    {
        QTest::addColumn<bool>("nullInput");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("initialised");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("resultsSet");
        QTest::newRow("no data") << true << kBlockBytes << true << 0 << false;
        QTest::newRow("empty") << false << 0 << true << 0 << false;
        QTest::newRow("more than one block") << false << kBlockBytes + 4 << true << -1 << false;
        QTest::newRow("not initialised") << false << kBlockBytes << false << -1 << false;
    }

    void inputItCannotTake()
    {
        QFETCH(bool, nullInput);
        QFETCH(int, length);
        QFETCH(bool, initialised);
        QFETCH(int, result);
        QFETCH(bool, resultsSet);
        QScopedPointer<AudioResample> resampler(makeResampler());
        if (initialised)
            QCOMPARE(resampler->initSwrConfig(), 0);
        // Two blocks long, so the row that announces 4100 bytes still lies within the buffer.
        std::vector<char> pcm(static_cast<size_t>(kBlockBytes) * 2, 0);
        // Marker values, not results: if either differs after the call, convert() has written to
        // it.
        uint8_t** out = reinterpret_cast<uint8_t**>(0x1);
        int outLength = -3;
        QCOMPARE(resampler->convert(nullInput ? nullptr : pcm.data(), length, &out, &outLength), result);
        QCOMPARE(outLength != -3, resultsSet);
        QCOMPARE(out != reinterpret_cast<uint8_t**>(0x1), resultsSet);
    }

    void badConfigurationFailsToInitialise()
    {
        // The input rate is 0 here, where makeResampler() has 44100; the other values are the
        // same.
        const AudioResampleParams input { AV_SAMPLE_FMT_S16, kBlockFrames, 0, 2, AV_CH_LAYOUT_STEREO };
        const AudioResampleParams output { AV_SAMPLE_FMT_S16, 0, 22050, 0, AV_CH_LAYOUT_MONO };
        AudioResample resampler(input, output);
        QCOMPARE(resampler.initSwrConfig(), -1);
        std::vector<char> pcm(kBlockBytes, 0);
        uint8_t** out = nullptr;
        int outLength = 0;
        // After a failed initSwrConfig(), convert() must refuse a block that is otherwise valid,
        // just as if it had never been initialised.
        QCOMPARE(resampler.convert(pcm.data(), kBlockBytes, &out, &outLength), -1);
    }
};

QTEST_GUILESS_MAIN(TestAudioResample)
#include "tst_audio_resample.moc"
