/*
 * Answers for one decoded picture through a shared handle. The getters and the byte export first
 * ask isValid(), so an empty handle, a Data whose AVFrame could not be allocated or referenced,
 * and a picture without size give 0, -1 or an empty array.
 */
#include "VideoFrame.h"

#include "VideoFrameData.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace cv {

VideoFrame::VideoFrame() = default;
VideoFrame::VideoFrame(std::shared_ptr<const Data> data) : d(std::move(data)) {}
VideoFrame::~VideoFrame() = default;
VideoFrame::VideoFrame(const VideoFrame&) = default;
VideoFrame& VideoFrame::operator=(const VideoFrame&) = default;

bool VideoFrame::isValid() const
{
    return d && d->frame && d->frame->width > 0 && d->frame->height > 0;
}

int VideoFrame::width() const { return isValid() ? d->frame->width : 0; }
int VideoFrame::height() const { return isValid() ? d->frame->height : 0; }
int VideoFrame::pixelFormat() const { return isValid() ? d->frame->format : -1; }

QByteArray VideoFrame::yuv420pBytes() const
{
    if (!isValid())
        return {};
    const AVFrame* f = d->frame;
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P)
        return {};
    // Odd sizes round the chroma planes up: 5x3 luma gives 3x2 chroma, 15 + 2 * 6 = 27 bytes.
    const int w[3] = {f->width, (f->width + 1) / 2, (f->width + 1) / 2};
    const int h[3] = {f->height, (f->height + 1) / 2, (f->height + 1) / 2};
    QByteArray out;
    out.reserve(w[0] * h[0] + 2 * w[1] * h[1]);
    // linesize may exceed the row width, so each row is copied alone, without its padding.
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < h[plane]; ++y)
            out.append(reinterpret_cast<const char*>(f->data[plane] + y * f->linesize[plane]), w[plane]);
    return out;
}

} // namespace cv
