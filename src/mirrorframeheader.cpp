/*
 * Produces what a screen-mirror stream puts in front of and into its payloads: the header bytes,
 * timestamps from the monotonic clock and the scrambled first 16 bytes.
 */
#include "mirrorframeheader.h"

#include <cstring>
#include <ctime>

namespace {

// Shifting gives little-endian output on any host: 256 in two bytes becomes 00 01.
void putLE(unsigned char* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Both tables must stay equal to the receiving side's unscrambler (the fake receiver in
// the test tree holds a copy).
const unsigned char kScrambleAddends[16] = {
    0x5a, 0x13, 0xc7, 0x2e, 0x91, 0x4b, 0xe8, 0x06,
    0x7d, 0xb2, 0x39, 0xf4, 0x60, 0xad, 0x1f, 0x84,
};
// Entry k names the source of byte k. Each position 0 to 15 must occur exactly once, or a byte
// would be lost.
const uint32_t kScramblePermutation[16] = {
    7, 12, 3, 14, 0, 9, 5, 10, 15, 2, 11, 6, 1, 13, 4, 8,
};

uint64_t monotonicMillisecondsWide()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

} // namespace

void MirrorFrameHeader::serialize(unsigned char* out) const
{
    std::memset(out, 0, kSize);
    putLE(out, payload_length, 4);
    putLE(out + 4, payload_type, 2);
    putLE(out + 8, timestamp, 8);
}

uint32_t monotonicMilliseconds()
{
    // The cut to 32 bits wraps after about 49.7 days.
    return static_cast<uint32_t>(monotonicMillisecondsWide());
}

uint64_t mirrorTimestampFromMilliseconds(uint64_t ms)
{
    const uint64_t seconds = static_cast<uint32_t>(ms / 1000u);
    // For 1500 ms the fraction is half of 2^32, so the result is 0x0000000180000000.
    const double fraction = double(ms % 1000u) * 1000.0 * 4294967296.0 * 1e-6;
    return (seconds << 32) | static_cast<uint32_t>(fraction);
}

uint64_t mirrorTimestamp()
{
    return mirrorTimestampFromMilliseconds(monotonicMillisecondsWide());
}

void scrambleVideoFrame(unsigned char* payload, size_t length)
{
    if (length < 16)
        return;
    // The sums need their own array: byte 4 takes sum 0 after payload[0] has been overwritten.
    unsigned char added[16];
    for (int i = 0; i < 16; ++i)
        added[i] = static_cast<unsigned char>(payload[i] + kScrambleAddends[i]);
    for (int k = 0; k < 16; ++k)
        payload[k] = added[kScramblePermutation[k]];
}
