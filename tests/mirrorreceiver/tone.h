#ifndef MIRRORRECEIVER_TONE_H
#define MIRRORRECEIVER_TONE_H

// Test sound for the mirrored audio path: AAC-ELD access units of a sine made by the
// program's own encoder, RTP packets as the receiver sends them, and the analysis of
// decoded PCM.
#include <QByteArray>

#include <cstdint>
#include <vector>

namespace tone {

const int kRate = 44100;
const int kFrameBytes = 1920; // 480 stereo frames of s16le

// count access units of a stereo sine of the given frequency and amplitude (0..1).
std::vector<QByteArray> eldUnits(int count, double frequency, double amplitude);
// An RTP packet as the receiver sends it: 0x80 0x60, sequence, timestamp, SSRC, payload.
QByteArray rtpPacket(uint16_t sequence, uint32_t timestamp, const QByteArray& payload);
// The dominant frequency of the left channel of s16le stereo PCM (zero crossings).
double dominantFrequency(const QByteArray& pcm);
// RMS of the left channel, 0..1.
double rms(const QByteArray& pcm);

} // namespace tone

#endif // MIRRORRECEIVER_TONE_H
