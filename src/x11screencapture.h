#ifndef X11SCREENCAPTURE_H
#define X11SCREENCAPTURE_H

#include "desktopscreencapturebase.h"

#include <QStringList>

struct AVCodec;
struct CaptureFormatApi;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
class ScreenGrabber;

// Captures the X11 screen through FFmpeg's x11grab input at 20 frames per second with the
// mouse pointer drawn in, decoding its raw video into BGRA/BGR0 frames of width x 4 bytes
// per line. The display in DISPLAY is tried first, then ":0.0" and ":1.0". x11grab is
// reached through the capture module, loaded by the first init().
//
// Threads: created, used and deleted by the video sender's threads one at a time.
class X11ScreenCapture : public DesktopScreenCaptureBase
{
public:
    X11ScreenCapture();
    // With the given device and format functions instead of the capture module's; null
    // stands for a module that cannot be loaded.
    explicit X11ScreenCapture(const CaptureFormatApi* formats);
    ~X11ScreenCapture() override;

    // 0, or -2 when no display opens, -1 for any other set-up failure.
    int init() override;
    AVFrame* grab() override;
    int frameBytes() override;

    // The displays init tries, in order: DISPLAY (when set), ":0.0", ":1.0", each once.
    static QStringList candidateDisplays(const QString& displayVariable);

private:
    // Null until init(): the default constructor leaves loading the module to it.
    const CaptureFormatApi* m_formats = nullptr;
    bool m_useModule = false;
    AVFormatContext* m_input = nullptr;
    const AVCodec* m_decoder = nullptr;
    AVCodecContext* m_decoderContext = nullptr;
    int m_videoStream = -1;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    ScreenGrabber* m_grabber = nullptr;
};

#endif // X11SCREENCAPTURE_H
