/*
 * Rebuilds one image at a time: feed checks a chunk's header, opens an image at chunk 0, appends
 * chunks that continue it and hands the bytes over at the last one. Datagrams that are too short
 * or of another type return false and leave the open image alone. Completed and spoiled images
 * both end in dropOpenImage, so the next chunk 0 starts from a blank state.
 */
#include "screencapassembler.h"

namespace {

qint32 readBE32(const char* p)
{
    // Unsigned bytes keep values from 0x80 up from being sign-extended when widened.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return qint32((quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]));
}

} // namespace

void ScreenCapAssembler::reset()
{
    dropOpenImage();
}

void ScreenCapAssembler::dropOpenImage()
{
    open = false;
    nextIndex = 0;
    finalIndex = 0;
    imageSize = 0;
    buffer.clear();
}

bool ScreenCapAssembler::feed(const char* data, int size, QByteArray* image)
{
    if (!data || size < headerSize)
        return false;
    if (readBE32(data) != 1)
        return false;
    const qint32 announced = readBE32(data + 16);
    const qint32 index = readBE32(data + 20);
    const qint32 last = readBE32(data + 24);
    const qint32 length = readBE32(data + 36);
    // A header that cannot describe a sound image spoils whatever is open.
    if (length < 0 || length > size - headerSize || announced <= 0 || announced > maxImageSize
        || index < 0 || last < 0 || index > last) {
        dropOpenImage();
        return false;
    }
    if (index == 0) {
        // A new image begins, whether or not the previous one finished.
        dropOpenImage();
        open = true;
        finalIndex = last;
        imageSize = announced;
    } else if (!open || index != nextIndex || last != finalIndex || announced != imageSize) {
        dropOpenImage();
        return false;
    }
    // With 1000 bytes announced and 900 buffered, a payload of 101 drops the image.
    if (length > imageSize - buffer.size()) {
        dropOpenImage();
        return false;
    }
    buffer.append(data + headerSize, length);
    nextIndex = index + 1;
    if (index != finalIndex)
        return false;
    const bool complete = buffer.size() == imageSize;
    if (complete && image)
        *image = buffer;
    // QByteArray shares its data implicitly, so clearing the buffer leaves the caller's image
    // intact.
    dropOpenImage();
    return complete;
}
