#ifndef CASTVIEW_VIDEOFRAMEDATA_H
#define CASTVIEW_VIDEOFRAMEDATA_H

// Inside castview only: what a VideoFrame handle refers to.
#include "VideoFrame.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace cv {

struct VideoFrame::Data
{
    // Takes a new reference to the picture's buffers; the decoder may reuse its own frame.
    explicit Data(const AVFrame* source) : frame(av_frame_alloc())
    {
        if (frame && av_frame_ref(frame, source) < 0)
            av_frame_free(&frame);
    }
    ~Data() { av_frame_free(&frame); }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    AVFrame* frame;
};

} // namespace cv

#endif // CASTVIEW_VIDEOFRAMEDATA_H
