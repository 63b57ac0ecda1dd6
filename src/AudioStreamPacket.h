#ifndef AUDIOSTREAMPACKET_H
#define AUDIOSTREAMPACKET_H

#include <QtGlobal>

// One datagram of the cast's audio stream: a 12-byte header laid out like an RTP fixed
// header (version 2, payload type 96, sequence number, a millisecond timestamp and the
// source field 01 00 00 00), then one raw AAC-ELD access unit.
namespace AudioStreamPacket {

const int kHeaderBytes = 12;
const int kBufferBytes = 2048;
const int kMaxPayloadBytes = kBufferBytes - kHeaderBytes;

// Zeroes buffer (kBufferBytes), writes the header and the payload and returns the
// datagram's length; -1 (buffer untouched) when the payload is empty or longer than
// kMaxPayloadBytes.
int build(unsigned char* buffer, quint16 sequence, quint32 timestamp, const char* payload, int length);

// The low 32 bits of the monotonic clock in milliseconds.
quint32 monotonicMilliseconds();

} // namespace AudioStreamPacket

#endif // AUDIOSTREAMPACKET_H
