#include "h264decode.h"

#include "FrameConverter.h"
#include "H264Decoder.h"

H264DecodeResult decodeAnnexB(const QList<QByteArray>& units)
{
    H264DecodeResult result;
    // castview's decoder, as the preview decodes the mirrored stream: FFmpeg's own H.264
    // decoder, which shares no code with the encoder.
    H264Decoder decoder;
    if (!decoder.init(nullptr, 0)) {
        result.errors = 1;
        return result;
    }
    cv::FrameConverter converter;
    // Parameter sets alone make no picture: they travel with the next unit, as in a byte
    // stream.
    QByteArray pending;
    for (const QByteArray& next : units) {
        if (next.startsWith(QByteArray("\x00\x00\x00\x01\x67", 5))
            && !next.contains(QByteArray("\x00\x00\x01\x65", 4))) {
            pending += next;
            continue;
        }
        const QByteArray unit = pending + next;
        pending.clear();
        if (!decoder.decode(reinterpret_cast<const unsigned char*>(unit.constData()), int(unit.size()), 0))
            continue;
        const cv::VideoFrame picture = decoder.getframe();
        ++result.pictures;
        result.size = picture.size();
        const QImage image = converter.toImage(picture, picture.size());
        if (!image.isNull())
            result.centre = image.pixelColor(image.width() / 2, image.height() / 2);
    }
    result.errors = decoder.damagedUnits();
    return result;
}
