// mirror_audio_latency_bench [seconds]: the cast-back sound's latency from a packet's
// arrival to the same sound played by the sound server's default sink.
//
// An RTP audio session of the mirror stream receiver (jitter buffer, AAC-ELD decoder, the
// program's audio callbacks, Qt bridge and AudioOutput, exactly as the program plays a
// receiver's sound) gets AAC-ELD units of noise from the program's encoder over loopback
// UDP at the real rate (one per 10.88 ms), for 20 s by default. The sink's monitor is
// recorded meanwhile with the server's own timing (MonitorRecorder). The bench decodes the
// same units itself; the program's decoder gives the same samples, and the sink plays them
// bit for bit (one stream, full volume, the stream's own format), so each packet's first
// samples, noise that never repeats, mark where it lies in the recording and hence when the
// sink played it. Between two packets found, more frames in the recording than were sent
// are silence the sink played for want of sound (an underrun); fewer are sound dropped on
// the way. Run it under a PulseAudio server, e.g.
// `python3 tests/rig/session.py -- build/bench/mirror_audio_latency_bench`.
// The first 2 s are the start; the rest is the steady state.
#include "audiocallbacks.h"
#include "benchsockets.h"
#include "latencyfigures.h"
#include "mirroraudiopackets.h"
#include "monitorrecorder.h"
#include "msr_rtp.h"

#include <QCoreApplication>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

using Clock = MonitorRecorder::Clock;

const int rate = MonitorRecorder::rate;
using namespace MirrorAudioPackets;
// How many of a packet's first frames must be found together in the recording.
const int markFrames = 64;
const double startSeconds = 2.0;

// count AAC-ELD units of stereo noise (its own on each channel) from the program's encoder.
std::vector<QByteArray> noiseUnits(int count)
{
    std::mt19937 random(29);
    std::normal_distribution<double> noise(0.0, 5000.0);
    std::vector<int16_t> pcm(size_t(2 * unitFrames * count));
    for (int16_t& sample : pcm)
        sample = int16_t(std::clamp(noise(random), -32000.0, 32000.0));
    return encodeUnits(pcm);
}

uint64_t keyAt(const int16_t* frames)
{
    uint64_t key = 0;
    std::memcpy(&key, frames, sizeof(key)); // two stereo frames
    return key;
}

// Where each piece's first frames lie in the recording (frame index), -1 where they are
// missing. Positions only move forward.
std::vector<long> findPieces(const std::vector<std::vector<int16_t>>& pieces, const std::vector<int16_t>& recording)
{
    const long frames = long(recording.size() / 2);
    std::vector<std::pair<uint64_t, long>> index;
    index.reserve(size_t(std::max(0L, frames - 1)));
    for (long f = 0; f + 1 < frames; ++f)
        index.emplace_back(keyAt(&recording[size_t(2 * f)]), f);
    std::sort(index.begin(), index.end());
    std::vector<long> found(pieces.size(), -1);
    long after = -1;
    for (size_t p = 0; p < pieces.size(); ++p) {
        const std::vector<int16_t>& piece = pieces[p];
        if (piece.size() < size_t(2 * markFrames))
            continue;
        const uint64_t key = keyAt(piece.data());
        auto at = std::lower_bound(index.begin(), index.end(), std::make_pair(key, after + 1));
        for (; at != index.end() && at->first == key; ++at) {
            const long f = at->second;
            if (f + markFrames <= frames
                && std::equal(piece.begin(), piece.begin() + 2 * markFrames, recording.begin() + 2 * f)) {
                found[p] = f;
                after = f;
                break;
            }
        }
    }
    return found;
}

struct Breaks {
    int underruns = 0;
    long silentFrames = 0;
    int drops = 0;
    long droppedFrames = 0;
};

double ms(long frames)
{
    return 1000.0 * double(frames) / rate;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? atof(argv[1]) : 20.0;
    const int count = int(seconds * rate / unitFrames);
    printf("load average before: %s\n", loadAverage().c_str());

    std::vector<QByteArray> packets;
    for (const QByteArray& unit : noiseUnits(count))
        packets.push_back(rtpPacket(int(packets.size()), unit));
    const std::vector<std::vector<int16_t>> pieces = decodeAll(packets);
    if (pieces.size() != packets.size()) {
        fprintf(stderr, "the decoder gave %zu pieces for %zu packets\n", pieces.size(), packets.size());
        return 1;
    }

    MonitorRecorder recorder;
    std::string error;
    if (!recorder.start(seconds + 5, &error)) {
        fprintf(stderr, "cannot record the sink's monitor (is a sound server running?): %s\n", error.c_str());
        return 1;
    }

    MirrorAudio::AudioCallbacks sink(nullptr);
    sockaddr_in to {};
    msr_rtp* rtp = startAudioSession(&sink, &to);
    if (!rtp) {
        fprintf(stderr, "could not start the RTP session\n");
        return 1;
    }
    usleep(300000);

    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<Clock::time_point> sentAt(packets.size());
    const Clock::time_point begin = Clock::now();
    const auto period = std::chrono::nanoseconds(int64_t(1e9 * unitFrames / rate));
    for (size_t i = 0; i < packets.size(); ++i) {
        sentAt[i] = Clock::now();
        sendto(udp, packets[i].constData(), size_t(packets[i].size()), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to));
        sleepUntil(begin + period * long(i + 1));
    }
    close(udp);
    // How late the sends came against their schedule: a late send is a late packet, which
    // the receiver can only cover with what it holds.
    LatencyFigures lateness;
    for (size_t i = 0; i < packets.size(); ++i)
        lateness.add(std::chrono::duration<double, std::milli>(sentAt[i] - (begin + period * long(i))).count());
    usleep(1000000);
    msr_rtp_destroy(rtp);
    recorder.stop();
    printf("load average after: %s\n", loadAverage().c_str());

    Clock::time_point firstPlayed;
    if (!recorder.firstFramePlayed(&firstPlayed)) {
        fprintf(stderr, "no timing from the sound server\n");
        return 1;
    }
    const std::vector<long> found = findPieces(pieces, recorder.samples());
    const size_t start = size_t(startSeconds * rate / unitFrames);
    LatencyFigures steady;
    Breaks breaks[2]; // at the start, at steady state
    long previous = -1;
    for (size_t p = 0; p < found.size(); ++p) {
        if (found[p] < 0)
            continue;
        const Clock::time_point played = firstPlayed + std::chrono::nanoseconds(int64_t(1e9 * double(found[p]) / rate));
        if (p >= start)
            steady.add(std::chrono::duration<double, std::milli>(played - sentAt[p]).count());
        if (previous >= 0) {
            Breaks& b = breaks[p >= start ? 1 : 0];
            const long extra = found[p] - found[size_t(previous)] - long(p - size_t(previous)) * unitFrames;
            if (extra > 0) {
                ++b.underruns;
                b.silentFrames += extra;
            } else if (extra < 0) {
                ++b.drops;
                b.droppedFrames -= extra;
            }
        }
        previous = long(p);
    }
    const long foundCount = long(std::count_if(found.begin(), found.end(), [](long f) { return f >= 0; }));
    printf("packets sent %zu, found at the sink %ld (steady state: %zu of %zu)\n", packets.size(), foundCount,
           steady.count(), packets.size() - std::min(start, packets.size()));
    if (steady.empty()) {
        fprintf(stderr, "no packet's sound found at the sink's monitor (sink format or volume changed?)\n");
        return 1;
    }
    printf("arrival to sink monitor: median %.1f ms, p95 %.1f ms\n", steady.percentile(0.5), steady.percentile(0.95));
    printf("min %.1f ms, max %.1f ms\n", steady.percentile(0.0), steady.percentile(1.0));
    printf("sends behind their schedule: median %.1f ms, p95 %.1f ms, max %.1f ms\n", lateness.percentile(0.5),
           lateness.percentile(0.95), lateness.percentile(1.0));
    const char* phases[2] = {"start", "steady state"};
    for (int i = 0; i < 2; ++i) {
        printf("%s: underruns %d (%.1f ms of silence), sound dropped %d times (%.1f ms)\n", phases[i],
               breaks[i].underruns, ms(breaks[i].silentFrames), breaks[i].drops, ms(breaks[i].droppedFrames));
    }
    return 0;
}
