#include "H264Decoder.h"

#include "VideoFrameData.h"

#include "QsLog.h"

#include <QDebug>

#include <QHash>

#include <atomic>
#include <cstdarg>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// FFmpeg conceals a damaged slice and reports it only through its log, with the codec
// context as the log context. The hook counts such errors per decoder so that a damaged
// unit's picture is dropped rather than shown; every message still reaches FFmpeg's
// default output.
class DecodeErrorWatch
{
public:
    static DecodeErrorWatch& instance()
    {
        static DecodeErrorWatch watch;
        return watch;
    }
    void watch(const void* context, std::atomic_int* errors)
    {
        std::lock_guard<std::mutex> locker(mutex);
        watched.insert(context, errors);
    }
    void forget(const void* context)
    {
        std::lock_guard<std::mutex> locker(mutex);
        watched.remove(context);
    }

private:
    DecodeErrorWatch() { av_log_set_callback(&DecodeErrorWatch::hook); }

    static void hook(void* context, int level, const char* format, va_list arguments)
    {
        if (level <= AV_LOG_ERROR && context) {
            DecodeErrorWatch& self = instance();
            std::lock_guard<std::mutex> locker(self.mutex);
            if (std::atomic_int* errors = self.watched.value(context))
                ++*errors;
        }
        av_log_default_callback(context, level, format, arguments);
    }

    std::mutex mutex;
    QHash<const void*, std::atomic_int*> watched;
};

} // namespace

struct H264Decoder::Codec
{
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* received = av_frame_alloc();
    std::shared_ptr<const cv::VideoFrame::Data> last;
    bool open = false;
    int damaged = 0;
    std::atomic_int logErrors{0};

    void freeContext()
    {
        if (context)
            DecodeErrorWatch::instance().forget(context);
        avcodec_free_context(&context);
    }

    ~Codec()
    {
        freeContext();
        av_packet_free(&packet);
        av_frame_free(&received);
    }
};

H264Decoder::H264Decoder(QObject* parent) : QObject(parent), codec(new Codec) {}

H264Decoder::~H264Decoder()
{
    uninit();
    delete codec;
}

bool H264Decoder::init(const uint8_t* config, int length)
{
    std::lock_guard<std::mutex> locker(mutex);
    codec->freeContext(); // closes an open decoder and frees its extradata
    codec->open = false;
    codec->last.reset();

    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = h264 ? avcodec_alloc_context3(h264) : nullptr;
    if (!ctx) {
        qDebug("decoder open failed");
        return false;
    }
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->codec_id = AV_CODEC_ID_H264;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->width = 1920;
    ctx->height = 1080;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->flags2 |= AV_CODEC_FLAG2_FAST;
    ctx->thread_count = av_cpu_count();
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // A damaged unit fails its decode instead of being concealed and shown: the picture is
    // dropped with a log line.
    ctx->err_recognition |= AV_EF_EXPLODE;
    if (config && length > 0) {
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx->extradata) {
            memcpy(ctx->extradata, config, size_t(length));
            ctx->extradata_size = length;
        }
    }
    codec->context = ctx;
    DecodeErrorWatch::instance().watch(ctx, &codec->logErrors);
    if (avcodec_open2(ctx, h264, nullptr) < 0) {
        qDebug("decoder open failed");
        return false;
    }
    codec->open = true;
    qDebug("**************Video decoder found:%p", static_cast<void*>(ctx));
    return true;
}

bool H264Decoder::decode(const cv::Packet& packet)
{
    std::lock_guard<std::mutex> locker(mutex);
    return decodeLocked(packet);
}

bool H264Decoder::decode(const unsigned char* data, int length, int pts)
{
    if (!data || length <= 0)
        return false;
    std::lock_guard<std::mutex> locker(mutex);
    return decodeLocked(cv::Packet(data, length, pts));
}

bool H264Decoder::decodeLocked(const cv::Packet& packet)
{
    if (!codec->open || packet.isEmpty())
        return false;
    AVPacket* pkt = codec->packet;
    if (av_new_packet(pkt, int(packet.data.size())) < 0)
        return false;
    memcpy(pkt->data, packet.data.constData(), size_t(packet.data.size()));
    pkt->pts = packet.pts;
    const int errorsBefore = codec->logErrors;
    const int sent = avcodec_send_packet(codec->context, pkt);
    av_packet_unref(pkt);
    if (sent < 0 || codec->logErrors != errorsBefore) {
        // Whatever the damaged unit made is not shown.
        while (avcodec_receive_frame(codec->context, codec->received) == 0)
            av_frame_unref(codec->received);
        ++codec->damaged;
        QLOG_WARN() << "H.264 unit of" << packet.data.size() << "bytes is damaged, dropped";
        return false;
    }
    // With the low-delay flag FFmpeg threads by slices only, so one unit gives at most one
    // picture; drain anyway and keep the last good one.
    bool got = false;
    while (avcodec_receive_frame(codec->context, codec->received) == 0) {
        AVFrame* f = codec->received;
        if ((f->flags & AV_FRAME_FLAG_CORRUPT) || f->decode_error_flags) {
            ++codec->damaged;
            QLOG_WARN() << "H.264 picture decoded with errors from a unit of" << packet.data.size()
                        << "bytes, dropped";
        } else {
            codec->last = std::make_shared<const cv::VideoFrame::Data>(f);
            got = true;
        }
        av_frame_unref(f);
    }
    return got;
}

cv::VideoFrame H264Decoder::getframe()
{
    std::lock_guard<std::mutex> locker(mutex);
    return cv::VideoFrame(codec->last);
}

void H264Decoder::uninit()
{
    std::lock_guard<std::mutex> locker(mutex);
    codec->freeContext();
    codec->open = false;
    codec->last.reset();
}

bool H264Decoder::isOpen()
{
    std::lock_guard<std::mutex> locker(mutex);
    return codec->open;
}

int H264Decoder::damagedUnits()
{
    std::lock_guard<std::mutex> locker(mutex);
    return codec->damaged;
}
