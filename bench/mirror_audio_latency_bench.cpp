// mirror_audio_latency_bench [seconds]: the mirrored sound's latency from a packet's arrival
// to its samples leaving the audio output's device.
//
// An RTP audio session (the receiver's own, AAC-ELD decoding, the program's audio
// callbacks and Qt bridge) gets AAC-ELD units of a tone from the program's encoder over
// loopback UDP at the real rate (one per 10.88 ms), for 20 s by default. The sink is the
// program's AudioOutput on the default device (run it under a PulseAudio server, e.g.
// `python3 tests/rig/session.py -- build/bench/mirror_audio_latency_bench`); a subclass
// notes when QAudioOutput reads each packet's first byte out of it. The first 2 s are left
// out (the device's start). Prints median, 95th percentile and maximum in ms.
#include "audiooutput.h"
#include "logger.h"
#include "mirror_function_cb.h"
#include "mirroraudiohandler.h"
#include "msr_rtp.h"
#include "FdkAACEncoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

QElapsedTimer benchClock;
QMutex stampsMutex;
std::vector<qint64> sentAt;    // per packet, ns
std::vector<qint64> leftAt;    // per packet, ns; 0 until read out

// The program's output, noting when each packet's first byte is read out of it.
class TimedOutput : public MirrorAudio::AudioOutput
{
public:
    void push(const QByteArray& pcm)
    {
        starts.push_back(pushed);
        pushed += pcm.size();
        output(pcm);
    }

protected:
    qint64 readData(char* data, qint64 maxlen) override
    {
        const qint64 n = AudioOutput::readData(data, maxlen);
        if (n <= 0)
            return n;
        // Bytes pushed but no longer buffered have left the device (read out, or dropped
        // as too old, which the run reports as a bound hit).
        const qint64 gone = pushed - buffered();
        const qint64 now = benchClock.nsecsElapsed();
        QMutexLocker lock(&stampsMutex);
        while (next < starts.size() && starts[next] < gone) {
            if (next < leftAt.size() && leftAt[next] == 0)
                leftAt[next] = now;
            ++next;
        }
        return n;
    }

private:
    std::vector<qint64> starts;
    qint64 pushed = 0;
    size_t next = 0;
};

class TimedSink : public MirrorAudioHandler
{
public:
    void* audioInit(int bits, int channels, int samplerate) override
    {
        auto* output = new TimedOutput;
        output->init(bits, channels, samplerate);
        output->start();
        return output;
    }
    void audioProcess(void* session, const QByteArray& pcm) override { static_cast<TimedOutput*>(session)->push(pcm); }
    void audioDestroy(void* session) override
    {
        auto* output = static_cast<TimedOutput*>(session);
        output->stop();
        delete output;
    }
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? atof(argv[1]) : 20.0;
    const int packets = int(seconds * 44100 / 480);
    sentAt.assign(size_t(packets), 0);
    leftAt.assign(size_t(packets), 0);

    // Units of a 1 kHz tone.
    std::vector<QByteArray> units;
    {
        FdkAACEncoder encoder;
        std::vector<int16_t> block(960);
        char out[FdkAACEncoder::kAreaBytes];
        long n = 0;
        for (int u = 0; u < 200; ++u) {
            for (int i = 0; i < 480; ++i, ++n)
                block[size_t(2 * i)] = block[size_t(2 * i + 1)] =
                    int16_t(std::lround(16000 * std::sin(2 * M_PI * 1000.0 * double(n) / 44100.0)));
            int length = 0;
            encoder.encode(block.data(), 1920, out, &length);
            units.emplace_back(out, length);
        }
    }

    TimedSink sink;
    msr_callbacks cb;
    memset(&cb, 0, sizeof(cb));
    cb.opaque = &sink;
    cb.audio_init = audio_init;
    cb.audio_process = audio_process;
    cb.audio_destroy = audio_destroy;
    msr_rtp* rtp = msr_rtp_init(nullptr, &cb, MSR_DECODER_AAC_ELD);
    unsigned short control = 0, timing = 0, data = 0;
    msr_rtp_start(rtp, 1, 0, 0, &control, &timing, &data);
    if (!data) {
        fprintf(stderr, "could not start the RTP session\n");
        return 1;
    }
    QThread::msleep(300);

    QUdpSocket socket;
    benchClock.start();
    const qint64 period = qint64(480.0 / 44100.0 * 1e9);
    for (int i = 0; i < packets; ++i) {
        QByteArray packet(12, '\0');
        packet[0] = char(0x80);
        packet[1] = char(0x60);
        packet[2] = char((i >> 8) & 0xff);
        packet[3] = char(i & 0xff);
        packet[8] = 1;
        packet += units[size_t(i) % units.size()];
        {
            QMutexLocker lock(&stampsMutex);
            sentAt[size_t(i)] = benchClock.nsecsElapsed();
        }
        socket.writeDatagram(packet, QHostAddress::LocalHost, data);
        const qint64 wait = qint64(i + 1) * period - benchClock.nsecsElapsed();
        if (wait > 0)
            QThread::usleep(unsigned(wait / 1000));
    }
    QThread::msleep(1500);
    msr_rtp_destroy(rtp);

    std::vector<double> latencies;
    int missing = 0;
    const int skip = int(2.0 * 44100 / 480);
    for (int i = skip; i < packets; ++i) {
        if (leftAt[size_t(i)] == 0) {
            ++missing;
            continue;
        }
        latencies.push_back(double(leftAt[size_t(i)] - sentAt[size_t(i)]) / 1e6);
    }
    if (latencies.empty()) {
        fprintf(stderr, "no packet left the device (is a sound server running?)\n");
        return 1;
    }
    printf("packets measured %zu (never read out %d)\n", latencies.size(), missing);
    printf("latency median %.1f ms, p95 %.1f ms, max %.1f ms\n", percentile(latencies, 0.5),
           percentile(latencies, 0.95), percentile(latencies, 1.0));
    return 0;
}
