#ifndef CASTVIEW_FRAMECONVERTER_H
#define CASTVIEW_FRAMECONVERTER_H

#include "VideoFrame.h"

#include <QImage>

namespace cv {

// Converts pictures to 32-bit RGB images of a given size, over the whole picture (the
// picture is stretched, its aspect ratio not kept). Keeps its scaler between calls, so a
// stream of equal pictures sets it up once.
//
// Threads: one at a time (the owner serialises the calls).
class FrameConverter
{
public:
    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // A null image for an empty frame, an empty size or a failed conversion.
    QImage toImage(const VideoFrame& frame, const QSize& size);

private:
    struct Scaler;
    Scaler* scaler;
};

} // namespace cv

#endif // CASTVIEW_FRAMECONVERTER_H
