/*
 * Synthesis, packet framing and measurement share no state, and each eldUnits call has an encoder
 * of its own. The two measurements read every second sample, the left channel, and ignore a
 * trailing partial frame.
 */
#include "tone.h"

#include "FdkAACEncoder.h"

#include <cmath>

namespace tone {

std::vector<QByteArray> eldUnits(int count, double frequency, double amplitude)
{
    FdkAACEncoder encoder;
    std::vector<QByteArray> units;
    std::vector<int16_t> block(480 * 2);
    char out[FdkAACEncoder::kAreaBytes];
    // Runs on across units, so the sine's phase is continuous; restarting it per unit would put
    // jumps at the unit borders.
    long n = 0;
    for (int u = 0; u < count; ++u) {
        for (int i = 0; i < 480; ++i, ++n) {
            const double v = amplitude * 32767 * std::sin(2 * M_PI * frequency * double(n) / kRate);
            block[size_t(2 * i)] = block[size_t(2 * i + 1)] = int16_t(std::lround(v));
        }
        int length = 0;
        encoder.encode(block.data(), kFrameBytes, out, &length);
        units.emplace_back(out, length);
    }
    return units;
}

QByteArray rtpPacket(uint16_t sequence, uint32_t timestamp, const QByteArray& payload)
{
    QByteArray packet(12, '\0');
    packet[0] = char(0x80);
    packet[1] = char(0x60);
    packet[2] = char(sequence >> 8);
    packet[3] = char(sequence & 0xff);
    // Big-endian: 0x01020304 is written as 1, 2, 3, 4.
    for (int i = 0; i < 4; ++i)
        packet[4 + i] = char(timestamp >> (24 - 8 * i));
    packet[8] = 1;
    return packet + payload;
}

double dominantFrequency(const QByteArray& pcm)
{
    const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
    const int frames = pcm.size() / 4;
    int crossings = 0;
    for (int i = 1; i < frames; ++i)
        if ((s[2 * (i - 1)] < 0) != (s[2 * i] < 0))
            ++crossings;
    // A sine changes sign twice per period: 880 changes over 44101 frames (44100 intervals) give
    // 440 Hz.
    return frames > 1 ? crossings / 2.0 * kRate / (frames - 1) : 0;
}

double rms(const QByteArray& pcm)
{
    const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
    const int frames = pcm.size() / 4;
    double sum = 0;
    for (int i = 0; i < frames; ++i)
        sum += double(s[2 * i]) * s[2 * i];
    // A full-scale sine gives about 0.707, empty input 0.
    return frames ? std::sqrt(sum / frames) / 32768.0 : 0;
}

} // namespace tone
