/*
 * Builds audio datagrams in the caller's buffer and supplies a millisecond clock value that fits
 * their timestamp field.
 */
#include "AudioStreamPacket.h"

#include <cstring>
#include <ctime>

namespace AudioStreamPacket {

int build(unsigned char* buffer, quint16 sequence, quint32 timestamp, const char* payload, int length)
{
    if (!payload || length <= 0 || length > kMaxPayloadBytes)
        return -1;
    memset(buffer, 0, kBufferBytes);
    buffer[0] = 0x80;
    buffer[1] = 0x60;
    // Multi-byte fields go high byte first: sequence 0x1234 becomes 12 34.
    buffer[2] = static_cast<unsigned char>(sequence >> 8);
    buffer[3] = static_cast<unsigned char>(sequence);
    buffer[4] = static_cast<unsigned char>(timestamp >> 24);
    buffer[5] = static_cast<unsigned char>(timestamp >> 16);
    buffer[6] = static_cast<unsigned char>(timestamp >> 8);
    buffer[7] = static_cast<unsigned char>(timestamp);
    buffer[8] = 0x01;
    memcpy(buffer + kHeaderBytes, payload, static_cast<size_t>(length));
    return kHeaderBytes + length;
}

quint32 monotonicMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const quint64 ms = static_cast<quint64>(now.tv_sec) * 1000u + static_cast<quint64>(now.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the value wraps to 0 after about 49.7 days; compare times by
    // unsigned difference.
    return static_cast<quint32>(ms);
}

} // namespace AudioStreamPacket
