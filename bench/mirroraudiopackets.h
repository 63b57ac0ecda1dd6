// What the cast-back sound benches send to the mirror stream receiver's RTP audio session:
// AAC-ELD units of 480 stereo frames from the program's encoder, in RTP packets, sent on
// the real clock; and the bench's own decoding of them with the receiver's decoder (the sink
// plays that PCM bit for bit, so it can be found in a recording of the sink's monitor).
#pragma once

#include "msr_rtp.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <vector>

#include <netinet/in.h>

namespace MirrorAudio {
class AudioCallbacks;
}

namespace MirrorAudioPackets {

const int unitFrames = 480;

// Stereo s16 PCM (interleaved) cut into units of unitFrames frames, each encoded with the
// program's AAC-ELD encoder (a short last unit is left out).
std::vector<QByteArray> encodeUnits(const std::vector<int16_t>& pcm);

// The RTP packet of unit `sequence` (payload type 96, timestamp in frames).
QByteArray rtpPacket(int sequence, const QByteArray& unit);

// What the receiver's decoder makes of the packets, in order: one PCM piece per packet.
std::vector<std::vector<int16_t>> decodeAll(const std::vector<QByteArray>& packets);

// An RTP audio session of the mirror stream receiver (UDP, ports the system picks) that
// plays through the program's audio callbacks into `sink`, as the program plays a
// receiver's sound; null when it cannot start. *to is where its data port listens
// (loopback). msr_rtp_destroy ends it.
msr_rtp* startAudioSession(MirrorAudio::AudioCallbacks* sink, sockaddr_in* to);

// Sleeps until `when` on the monotonic clock (steady_clock is that clock).
void sleepUntil(std::chrono::steady_clock::time_point when);

} // namespace MirrorAudioPackets
