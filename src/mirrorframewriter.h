#ifndef MIRRORFRAMEWRITER_H
#define MIRRORFRAMEWRITER_H

#include <atomic>

class QTcpSocket;
struct MirrorFrameHeader;

// Writes one frame of a screen-mirror stream: the 128-byte header in one write, then the
// payload in pieces of 600 bytes, each flushed and, when wait > 0, awaited for up to
// 3000 ms, so that a slow receiver slows the writer down instead of filling memory.
// Writing stops early when *stop becomes set or the socket leaves the connected state.
//
// Runs on the socket's thread. Returns the number of payload bytes written, or -1 when the
// socket was not connected or the header could not be written.
int writeMirrorFrame(QTcpSocket* socket, const MirrorFrameHeader& header,
                     const unsigned char* payload, int length, int wait,
                     const std::atomic<bool>* stop);

#endif // MIRRORFRAMEWRITER_H
