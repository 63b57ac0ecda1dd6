/*
 * Opens a display through the x11grab input and decodes its packets into one frame that is reused.
 * init must succeed before grab has anything to give: it picks the display, finds the video stream
 * and opens the decoder, and grab then reads one packet per call. Device and format calls go
 * through the m_formats table, while codec, packet and frame calls go to FFmpeg directly.
 */
#include "x11screencapture.h"

#include "QsLog.h"
#include "ScreenSize.h"
#include "capturemodule.h"
#include "screengrabber.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// ":0" and ":0.0" name the same screen; compare without the default screen number.
QString sameDisplayKey(const QString& name)
{
    // ":1.0" becomes ":1", while ":0.1" is kept whole because it names another screen.
    return name.endsWith(QLatin1String(".0")) ? name.left(name.size() - 2) : name;
}

} // namespace

X11ScreenCapture::X11ScreenCapture()
    : DesktopScreenCaptureBase(nullptr), m_useModule(true), m_grabber(new ScreenGrabber)
{
}

X11ScreenCapture::X11ScreenCapture(const CaptureFormatApi* formats)
    : DesktopScreenCaptureBase(nullptr), m_formats(formats), m_grabber(new ScreenGrabber)
{
}

X11ScreenCapture::~X11ScreenCapture()
{
    // The FFmpeg free functions accept null, so this also cleans up after an init that stopped
    // half-way. m_input can only be set once m_formats is, hence the test before closing it.
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_decoderContext);
    if (m_input)
        m_formats->closeInput(&m_input);
    delete m_grabber;
    QLOG_DEBUG() << "desk_screenCAP::freescreen";
}

QStringList X11ScreenCapture::candidateDisplays(const QString& displayVariable)
{
    QStringList names;
    QStringList keys;
    // The first spelling wins: with DISPLAY ":0" the list is ":0", ":1.0", as ":0.0" has the same
    // key.
    for (const QString& name : {displayVariable, QStringLiteral(":0.0"), QStringLiteral(":1.0")}) {
        if (name.isEmpty() || keys.contains(sameDisplayKey(name)))
            continue;
        names << name;
        keys << sameDisplayKey(name);
    }
    return names;
}

int X11ScreenCapture::init()
{
    const QSize screen = ScreenSize::first();
    width = screen.width();
    height = screen.height();

    if (m_useModule)
        m_formats = CaptureModule::shared().formatApi();
    if (!m_formats) {
        QLOG_DEBUG() << "x11grab unavailable: no capture module";
        return -1;
    }
    m_formats->registerDevices();
    const QByteArray videoSize = QStringLiteral("%1x%2").arg(width).arg(height).toLatin1();
    const AVInputFormat* format = m_formats->findInputFormat("x11grab");
    if (!format) {
        QLOG_DEBUG() << "av find input fomat error!!!";
    }

    for (const QString& display : candidateDisplays(qEnvironmentVariable("DISPLAY"))) {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "framerate", "20", 0);
        av_dict_set(&options, "draw_mouse", "1", 0);
        av_dict_set(&options, "video_size", videoSize.constData(), 0);
        // Each attempt gets a context and options of its own. Without an input format no open is
        // tried, every display counts as failed and init ends with -2.
        m_input = m_formats->allocContext();
        const int opened = format && m_input
            ? m_formats->openInput(&m_input, display.toLocal8Bit().constData(), format, &options)
            : -1;
        av_dict_free(&options);
        if (opened == 0) {
            QLOG_DEBUG().noquote() << QStringLiteral("xxx open input streamx%1 success\n").arg(display);
            break;
        }
        // The test after the loop tells failure by a null m_input, so a failed attempt must not
        // leave its context there.
        m_formats->closeInput(&m_input);
        QLOG_DEBUG().noquote() << QStringLiteral("xxxCouldn't open input streamx%1\n").arg(display);
    }
    if (!m_input)
        return -2;

    if (m_formats->findStreamInfo(m_input, nullptr) < 0) {
        QLOG_DEBUG() << "xxxCouldn't find stream information.\n";
        return -1;
    }
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        if (m_input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            m_videoStream = int(i);
            break;
        }
    }
    if (m_videoStream < 0) {
        QLOG_DEBUG() << "xxxDidn't find a video stream.";
        return -1;
    }
    const AVCodecParameters* parameters = m_input->streams[m_videoStream]->codecpar;
    m_decoder = avcodec_find_decoder(parameters->codec_id);
    QLOG_DEBUG() << "avcodec_get_name " << avcodec_get_name(parameters->codec_id);
    if (!m_decoder) {
        QLOG_DEBUG() << "xxxCodec not found";
        return -1;
    }
    m_decoderContext = avcodec_alloc_context3(m_decoder);
    if (!m_decoderContext
        || avcodec_parameters_to_context(m_decoderContext, parameters) < 0
        || avcodec_open2(m_decoderContext, m_decoder, nullptr) < 0) {
        QLOG_DEBUG() << "xxxCould not open codec.";
        // Also resets the pointer to null, which makes a later grab return null instead of using a
        // decoder that never opened.
        avcodec_free_context(&m_decoderContext);
        return -1;
    }
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_frame || !m_packet)
        return -1;
    return 0;
}

AVFrame* X11ScreenCapture::grab()
{
    if (!m_input || !m_decoderContext || !m_frame || !m_packet)
        return nullptr;
    if (m_formats->readFrame(m_input, m_packet) < 0)
        return nullptr;
    // Stays null when the packet belongs to another stream or the decoder has no picture yet.
    // Otherwise the caller gets m_frame itself, still owned here and overwritten by the next grab.
    AVFrame* result = nullptr;
    if (m_packet->stream_index == m_videoStream
        && avcodec_send_packet(m_decoderContext, m_packet) == 0
        && avcodec_receive_frame(m_decoderContext, m_frame) == 0)
        result = m_frame;
    av_packet_unref(m_packet);
    return result;
}

int X11ScreenCapture::frameBytes()
{
    // Four bytes per pixel: 1920 x 1080 gives 8294400.
    return width * height * 4;
}
