#ifndef MIRRORFRAMEHEADER_H
#define MIRRORFRAMEHEADER_H

#include <cstddef>
#include <cstdint>

// Kinds of payload on a screen-mirror stream.
enum MirrorPayloadType : uint16_t {
    MIRROR_CODEC_CONFIG = 256,    // H.264 parameter sets (the encoder's extradata)
    MIRROR_VIDEO_FRAME = 257,     // one H.264 access unit, Annex B
    MIRROR_SCRAMBLED_FRAME = 259, // a video frame whose first 16 bytes are scrambled
};

// The 128-byte little-endian header in front of every payload of a screen-mirror stream:
// payload_length (u32 at 0), payload_type (u16 at 4), 0 (u16 at 6), timestamp (u64 at 8),
// zeros up to byte 127.
struct MirrorFrameHeader
{
    static constexpr int kSize = 128;

    uint32_t payload_length = 0;
    uint16_t payload_type = 0;
    uint64_t timestamp = 0;

    // Writes the header in its wire form into out[0..127], reserved bytes zero.
    void serialize(unsigned char* out) const;
};

// The monotonic clock in whole milliseconds as an unsigned 32-bit value; pacing and
// statistics take differences of it in unsigned 32-bit arithmetic.
uint32_t monotonicMilliseconds();

// The header timestamp for a monotonic time of ms milliseconds: whole seconds in the high
// 32 bits, the fraction of the second in units of 2^-32 s (at millisecond resolution) in
// the low 32 bits.
uint64_t mirrorTimestampFromMilliseconds(uint64_t ms);
// The header timestamp for now.
uint64_t mirrorTimestamp();

// Safe mode: scrambles bytes 0..15 of a video payload in place (an addend per position,
// then a fixed permutation). Payloads shorter than 16 bytes stay unchanged. The receiving
// side undoes it with the same two tables.
void scrambleVideoFrame(unsigned char* payload, size_t length);

#endif // MIRRORFRAMEHEADER_H
