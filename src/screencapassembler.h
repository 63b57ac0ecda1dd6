#ifndef SCREENCAPASSEMBLER_H
#define SCREENCAPASSEMBLER_H

#include <QByteArray>

// Puts the receiver's screenshots together from their UDP chunks. Each datagram is one
// chunk: a 44-byte big-endian header (type at 0, imageSize at 16, chunkIndex at 20,
// finalIndex at 24, payloadLength at 36; all signed 32-bit) and payloadLength bytes.
//
// An image is complete when its chunk finalIndex arrives after chunks 0..finalIndex in
// order and the bytes add up to imageSize, for any chunk count. A chunk out of order, a
// new chunk 0, or a datagram that breaks the rules drops the open image; a partial or
// concatenated buffer is never handed out. The buffer never holds more than
// maxImageSize bytes.
//
// Not thread-safe: one owner feeds it (the loader's worker thread).
class ScreenCapAssembler
{
public:
    static const int headerSize = 44;
    static const int maxImageSize = 16 * 1024 * 1024;

    // Feeds one datagram; returns true and fills image when it completed one.
    bool feed(const char* data, int size, QByteArray* image);
    void reset();

private:
    void dropOpenImage();

    bool open = false;
    int nextIndex = 0;
    int finalIndex = 0;
    int imageSize = 0;
    QByteArray buffer;
};

#endif // SCREENCAPASSEMBLER_H
