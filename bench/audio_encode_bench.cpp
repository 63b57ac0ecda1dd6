// audio_encode_bench [seconds]
// Encodes the given seconds of music-like sound (default 30: a chord of sines with noise,
// 44100 Hz stereo) with the cast's AAC-ELD encoder, 480 frames per call, on one core,
// five rounds. Prints the encode time per 480-sample frame (median round), the real-time
// factor (sound duration / encode time) and the mean access-unit size.
#include "FdkAACEncoder.h"

#include "QsLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <sched.h>

int main(int argc, char* argv[])
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const int frames = 480;
    const int blocks = std::max(1, static_cast<int>(seconds * 44100 / frames));
    // One core: the encoder thread of a cast is a single thread.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);

    std::vector<int16_t> pcm(static_cast<size_t>(blocks) * frames * 2);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    const double notes[] = { 220.0, 277.2, 329.6, 440.0, 1318.5, 5000.0 };
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        double left = 0;
        double right = 0;
        for (size_t n = 0; n < 6; ++n) {
            left += 0.1 * std::sin(2 * M_PI * notes[n] * t);
            right += 0.1 * std::sin(2 * M_PI * notes[n] * t + static_cast<double>(n));
        }
        pcm[2 * i] = static_cast<int16_t>(std::lround(32767 * std::clamp(left + noise(random), -1.0, 1.0)));
        pcm[2 * i + 1] = static_cast<int16_t>(std::lround(32767 * std::clamp(right + noise(random), -1.0, 1.0)));
    }

    std::vector<double> rounds;
    long bytes = 0;
    char out[FdkAACEncoder::kAreaBytes];
    for (int round = 0; round < 5; ++round) {
        FdkAACEncoder encoder;
        bytes = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b) {
            int count = 0;
            encoder.encode(pcm.data() + static_cast<size_t>(b) * frames * 2, frames * 4, out, &count);
            bytes += count;
        }
        rounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(rounds.begin(), rounds.end());
    const double median = rounds[rounds.size() / 2];
    const double perFrameUs = median / blocks * 1e6;
    const double frameUs = 1e6 * frames / 44100.0;
    printf("sound encoded per round      %.1f s (%d frames of 480 samples)\n", blocks * frames / 44100.0, blocks);
    printf("encode time per frame        %.1f us (median of 5 rounds; fastest %.1f us)\n", perFrameUs,
           rounds.front() / blocks * 1e6);
    printf("real-time factor             %.0fx (one core)\n", frameUs / perFrameUs);
    printf("mean access unit             %.1f bytes (%.1f kbit/s)\n", static_cast<double>(bytes) / blocks,
           static_cast<double>(bytes) * 8 / (blocks * frames / 44100.0) / 1000);
    QsLogging::Logger::destroyInstance();
    return 0;
}
