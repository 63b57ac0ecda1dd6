#include "FrameConverter.h"

#include "VideoFrameData.h"

#include <cstdlib>

extern "C" {
#include <libswscale/swscale.h>
}

namespace cv {

struct FrameConverter::Scaler
{
    SwsContext* context = nullptr;
};

FrameConverter::FrameConverter() : scaler(new Scaler) {}

FrameConverter::~FrameConverter()
{
    sws_freeContext(scaler->context);
    delete scaler;
}

QImage FrameConverter::toImage(const VideoFrame& frame, const QSize& size)
{
    if (!frame.isValid() || size.isEmpty())
        return {};
    const AVFrame* f = frame.data()->frame;
    // AV_PIX_FMT_RGB32 is native-endian ARGB: the memory layout of QImage::Format_RGB32.
    scaler->context = sws_getCachedContext(scaler->context, f->width, f->height,
                                           AVPixelFormat(f->format), size.width(), size.height(),
                                           AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler->context)
        return {};
    // Rows aligned for the scaler's vector code, with slack behind the last one: swscale
    // may write a little past the end of the picture.
    const int stride = (size.width() * 4 + 63) & ~63;
    auto* bytes = static_cast<uchar*>(malloc(size_t(stride) * size_t(size.height()) + 64));
    if (!bytes)
        return {};
    QImage image(bytes, size.width(), size.height(), stride, QImage::Format_RGB32, free, bytes);
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler->context, f->data, f->linesize, 0, f->height, dst, dstStride) != size.height())
        return {};
    return image;
}

} // namespace cv
