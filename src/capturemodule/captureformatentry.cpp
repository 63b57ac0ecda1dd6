// The capture module: the only code of ours that links libavdevice and libavformat.
#include "captureformatapi.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

namespace {

const CaptureFormatApi kApi = {
    avdevice_register_all,
    av_find_input_format,
    avformat_alloc_context,
    avformat_open_input,
    avformat_find_stream_info,
    av_read_frame,
    avformat_close_input,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const CaptureFormatApi* tvc_capture_format_api(int version)
{
    return version == kCaptureFormatApiVersion ? &kApi : nullptr;
}
