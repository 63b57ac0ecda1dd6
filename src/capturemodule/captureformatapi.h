#ifndef CAPTUREFORMATAPI_H
#define CAPTUREFORMATAPI_H

// The part of FFmpeg's device and format libraries (libavdevice, libavformat) that the
// capture back-ends use: the x11grab screen input and the ALSA sound input. Those two
// libraries bring about a hundred shared libraries of their own, so the program does not
// link them; the capture module (libtvc_capture.so) does, and hands out this table when a
// cast first needs it (CaptureModule). The functions are FFmpeg's own, with their meaning.

struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;
struct AVPacket;

struct CaptureFormatApi
{
    void (*registerDevices)();
    const AVInputFormat* (*findInputFormat)(const char* shortName);
    AVFormatContext* (*allocContext)();
    int (*openInput)(AVFormatContext** context, const char* url, const AVInputFormat* format,
                     AVDictionary** options);
    int (*findStreamInfo)(AVFormatContext* context, AVDictionary** options);
    int (*readFrame)(AVFormatContext* context, AVPacket* packet);
    void (*closeInput)(AVFormatContext** context);
};

// Raised whenever the table changes shape: a module built from other sources than the
// program refuses to hand out its table.
const int kCaptureFormatApiVersion = 1;

// The module's one entry point: const CaptureFormatApi* tvc_capture_format_api(int version),
// null when the version is not the module's own.
#define TVC_CAPTURE_FORMAT_ENTRY "tvc_capture_format_api"
typedef const CaptureFormatApi* (*CaptureFormatEntry)(int version);

#endif // CAPTUREFORMATAPI_H
