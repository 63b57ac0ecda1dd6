// The mirrored stream's decoder with hostile input: a codec configuration and coded
// pictures as the de-framer hands them over, every picture that comes out converted for a
// preview. Input: one byte n, n bytes of configuration, then units each behind a 3-byte
// big-endian length.
#include "FrameConverter.h"
#include "H264Decoder.h"

#include <QSize>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t at = 1;
    const size_t configLength = std::min<size_t>(data[0], size - at);
    H264Decoder decoder;
    decoder.init(data + at, int(configLength));
    at += configLength;
    cv::FrameConverter converter;
    int units = 0;
    while (at + 3 <= size && units++ < 64) {
        const size_t length = std::min<size_t>((size_t(data[at]) << 16) | (size_t(data[at + 1]) << 8) | data[at + 2],
                                               size - at - 3);
        at += 3;
        if (decoder.decode(data + at, int(length), 0)) {
            const cv::VideoFrame frame = decoder.getframe();
            converter.toImage(frame, QSize(64, 36));
            frame.yuv420pBytes();
        }
        at += length;
    }
    return 0;
}
