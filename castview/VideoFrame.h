#ifndef CASTVIEW_VIDEOFRAME_H
#define CASTVIEW_VIDEOFRAME_H

#include <QByteArray>
#include <QMetaType>
#include <QSize>

#include <memory>

namespace cv {

// One decoded picture: an implicitly shared handle, cheap to copy, safe to hand from the
// decoder thread to the renderers (every copy refers to the same immutable picture). A
// default-constructed frame is empty. The decoder's own picture type stays behind the
// handle, so the program that includes this header needs no FFmpeg headers.
class VideoFrame
{
public:
    struct Data;

    VideoFrame();
    explicit VideoFrame(std::shared_ptr<const Data> data);
    ~VideoFrame();
    VideoFrame(const VideoFrame&);
    VideoFrame& operator=(const VideoFrame&);

    bool isValid() const;
    int width() const;
    int height() const;
    QSize size() const { return QSize(width(), height()); }
    // The decoder's pixel format number (FFmpeg's AVPixelFormat), -1 for an empty frame.
    int pixelFormat() const;
    // The picture as tightly packed 8-bit planar 4:2:0 (Y, then U, then V), the form that
    // FFmpeg's "-pix_fmt yuv420p" raw output has; empty for any other pixel format.
    QByteArray yuv420pBytes() const;

    const Data* data() const { return d.get(); }

private:
    std::shared_ptr<const Data> d;
};

} // namespace cv

Q_DECLARE_METATYPE(cv::VideoFrame)

#endif // CASTVIEW_VIDEOFRAME_H
