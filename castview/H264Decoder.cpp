#include "H264Decoder.h"

#include "DecoderLimits.h"
#include "VideoFrameData.h"

#include "QsLog.h"
#include "logbudget.h"

#include <QDebug>

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// FFmpeg conceals a damaged slice and reports it only through its log, with the codec
// context as the log context. The hook counts such errors per decoder so that a damaged
// unit's picture is dropped rather than shown. The messages go on to FFmpeg's default
// output, those of the decoders within a budget: a sender can damage every unit it sends.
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
        DecodeErrorWatch& self = instance();
        bool ofDecoder = false;
        if (context) {
            std::lock_guard<std::mutex> locker(self.mutex);
            std::atomic_int* errors = self.watched.value(context);
            ofDecoder = errors != nullptr;
            if (errors && level <= AV_LOG_ERROR)
                ++*errors;
        }
        if (ofDecoder && level <= av_log_get_level() && !self.messageTrace.take())
            return;
        av_log_default_callback(context, level, format, arguments);
    }

    std::mutex mutex;
    QHash<const void*, std::atomic_int*> watched;
    LogBudget messageTrace{"H.264 decoder, FFmpeg's messages"};
};

// The bytes of the decoder's pictures that are alive, wherever they are held (the decoder's
// reference and reordering store, the last picture, the previews' copies). The parameter
// sets are checked before the decoder sees them, but the decoder also keeps pictures that
// no parameter set declares (it deepens its reordering store up to 16 pictures when the
// stream's picture order asks for it): every picture allocation is counted against
// DecoderLimits::kLargestDecoderMemory, and one beyond it fails its unit.
struct PictureMemory
{
    std::atomic<int64_t> used{0};
    std::atomic_bool refusalLogged{false};
    // The refusals' lines, once per configuration and shape, as often as a sender sends
    // new configurations.
    LogBudget refusalTrace{"H.264 decoder, pictures past the memory bound"};
    LogBudget shapeTrace{"H.264 decoder, picture shapes refused"};
    // Every picture the decoder begins asks for its buffer first: how many it has begun.
    std::atomic_int begun{0};
};

// Travels with one picture's buffer; gives its bytes back when the last holder lets go.
struct PictureHold
{
    std::shared_ptr<PictureMemory> memory;
    AVBufferRef* original;
    int64_t bytes;
};

void releasePicture(void* opaque, uint8_t*)
{
    auto* hold = static_cast<PictureHold*>(opaque);
    hold->memory->used -= hold->bytes;
    av_buffer_unref(&hold->original);
    delete hold;
}

int boundedGetBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    const std::shared_ptr<PictureMemory>& memory = *static_cast<std::shared_ptr<PictureMemory>*>(context->opaque);
    ++memory->begun;
    const int64_t needed = std::max(0, av_image_get_buffer_size(AVPixelFormat(frame->format), frame->width,
                                                                frame->height, 1));
    if (memory->used + needed > cv::DecoderLimits::kLargestDecoderMemory) {
        if (!memory->refusalLogged.exchange(true) && memory->refusalTrace.take()) {
            QLOG_WARN() << "H.264 decoder: a picture of" << frame->width << "x" << frame->height << "would bring"
                        << "its pictures past" << cv::DecoderLimits::kLargestDecoderMemory / 1000000
                        << "MB; refused";
        }
        return AVERROR(ENOMEM);
    }
    const int result = avcodec_default_get_buffer2(context, frame, flags);
    if (result < 0)
        return result;
    int64_t bytes = 0;
    for (AVBufferRef* buffer : frame->buf)
        if (buffer)
            bytes += int64_t(buffer->size);
    auto* hold = new PictureHold{memory, frame->buf[0], bytes};
    AVBufferRef* counted = av_buffer_create(frame->buf[0]->data, frame->buf[0]->size, releasePicture, hold, 0);
    if (!counted) {
        delete hold;
        av_frame_unref(frame);
        return AVERROR(ENOMEM);
    }
    frame->buf[0] = counted;
    memory->used += bytes;
    return 0;
}

// Whether a unit's first slice begins a picture: its first_mb_in_slice is 0, whose
// exp-Golomb code is the single bit 1 right after the NAL header. The units are found as the
// decoder frames them.
bool beginsPicture(const uint8_t* data, int length, const cv::NalUnits::Framing& framing)
{
    bool begins = false;
    cv::NalUnits::forEach(data, size_t(length), framing, [&begins](const cv::NalUnits::Unit& unit) {
        const int type = unit.data[0] & 0x1f;
        if (type != 1 && type != 5)
            return true;
        begins = unit.length >= 2 && (unit.data[1] & 0x80);
        return false;
    });
    return begins;
}

// The decoder names each new picture shape here, before it allocates anything for it (its
// tables per macroblock, then the pictures). Parameter sets are checked before the decoder
// sees them; this holds the bound on each side for any shape that got through all the same,
// which the pixel count (max_pixels) does not: 16384x1024 has no more pixels than 4096x4096.
AVPixelFormat boundedGetFormat(AVCodecContext* context, const AVPixelFormat* formats)
{
    const int largest = cv::DecoderLimits::kLargestSide;
    if (context->coded_width > largest || context->coded_height > largest) {
        const std::shared_ptr<PictureMemory>& memory = *static_cast<std::shared_ptr<PictureMemory>*>(context->opaque);
        if (memory->shapeTrace.take()) {
            QLOG_WARN() << "H.264 decoder: pictures of"
                        << qPrintable(QStringLiteral("%1x%2").arg(context->coded_width).arg(context->coded_height))
                        << "are larger than" << qPrintable(QStringLiteral("%1x%1").arg(largest)) << "- refused";
        }
        return AV_PIX_FMT_NONE;
    }
    return avcodec_default_get_format(context, formats);
}

} // namespace

struct H264Decoder::Codec
{
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* received = av_frame_alloc();
    std::shared_ptr<const cv::VideoFrame::Data> last;
    std::shared_ptr<PictureMemory> memory = std::make_shared<PictureMemory>();
    // How the decoder frames the NAL units of the next packet, kept in step with it so that
    // the parameter set check reads each packet as the decoder will.
    cv::NalUnits::Framing framing;
    bool open = false;
    int damaged = 0;
    bool pictureDamaged = false; // a unit of the picture being decoded was damaged
    std::atomic_int logErrors{0};
    // The sender decides how often each of these lines would come: one per configuration,
    // per picture or per unit.
    LogBudget configRefusedTrace{"H.264 decoder, configurations refused"};
    LogBudget openTrace{"H.264 decoder, openings"};
    LogBudget pictureRefusedTrace{"H.264 decoder, parameter sets in pictures refused"};
    LogBudget unfinishedTrace{"H.264 decoder, pictures ended without their last slices"};
    LogBudget damagedTrace{"H.264 decoder, damaged units"};
    LogBudget decodeErrorTrace{"H.264 decoder, pictures decoded with errors"};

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
    closeLocked();
    codec->memory->refusalLogged = false;

    // A configuration the preview cannot afford never reaches the decoder: it stays closed
    // and every picture decodes to nothing until the next configuration.
    const QString refused = cv::DecoderLimits::configurationRefusal(config, length);
    if (!refused.isEmpty()) {
        if (codec->configRefusedTrace.take()) {
            QLOG_WARN() << "H.264 configuration refused:" << qPrintable(refused);
        }
        return false;
    }

    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = h264 ? avcodec_alloc_context3(h264) : nullptr;
    if (!ctx) {
        if (codec->openTrace.take())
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
    // A picture may come as one unit or as several, one slice each: the decoder takes the
    // units as parts of pictures and gives a picture out as soon as its last macroblock is
    // decoded, so a whole picture in one unit still comes out of that unit's decode.
    ctx->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    // Slice threads, at least two even on one CPU: without them FFmpeg checks each unit's
    // slices as if they were the whole picture (its error concealment and slice status
    // table), marking a picture sent in several units as damaged. Frame threads never run
    // with the low-delay flag, so they are not asked for (FFmpeg would warn about the
    // picture allocator below).
    ctx->thread_count = std::max(2, av_cpu_count());
    ctx->thread_type = FF_THREAD_SLICE;
    // A damaged unit fails its decode instead of being concealed and shown: the picture is
    // dropped with a log line.
    ctx->err_recognition |= AV_EF_EXPLODE;
    // The pictures after a damaged or lost one are shown, whatever they inherit from it
    // (FFmpeg fills a missing reference with grey): FFmpeg would otherwise hold every
    // picture back until the next key picture, which a receiver may not send for hours.
    ctx->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    // Parameter sets inside pictures are checked before decoding; these hold for any that
    // slipped through all the same: the pixel count, and each side.
    ctx->max_pixels = int64_t(cv::DecoderLimits::kLargestSide) * cv::DecoderLimits::kLargestSide;
    ctx->get_format = boundedGetFormat;
    ctx->opaque = &codec->memory;
    ctx->get_buffer2 = boundedGetBuffer;
    if (config && length > 0) {
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx->extradata) {
            memcpy(ctx->extradata, config, size_t(length));
            ctx->extradata_size = length;
        }
    }
    codec->context = ctx;
    codec->framing = cv::NalUnits::configurationFraming(config, size_t(std::max(0, length)));
    DecodeErrorWatch::instance().watch(ctx, &codec->logErrors);
    if (avcodec_open2(ctx, h264, nullptr) < 0) {
        if (codec->openTrace.take())
            qDebug("decoder open failed");
        return false;
    }
    codec->open = true;
    if (codec->openTrace.take())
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
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data.constData());
    // The framing is followed in sendLocked, for every packet the decoder reads (the
    // delimiter that ends an unfinished picture too), so the check's own figure is not kept.
    cv::NalUnits::Framing checked;
    const QString refused = cv::DecoderLimits::pictureRefusal(bytes, int(packet.data.size()), codec->framing, &checked);
    if (!refused.isEmpty()) {
        if (codec->pictureRefusedTrace.take()) {
            QLOG_WARN() << "H.264 parameter set in a picture refused:" << qPrintable(refused)
                        << "- no pictures until the next configuration";
        }
        closeLocked();
        return false;
    }
    const int length = int(packet.data.size());
    takeUnitLocked(bytes, length, packet.pts);
    return takePicturesLocked(length);
}

// A damaged unit costs the picture it belongs to, and no more: the pictures after it show,
// from what its picture and the ones before it left.
void H264Decoder::takeUnitLocked(const uint8_t* bytes, int length, int64_t pts)
{
    // Read as the decoder reads this unit: with 4-byte lengths, the unit itself may switch the
    // decoder to start codes or back.
    const bool first = beginsPicture(bytes, length, cv::NalUnits::framingFor(bytes, size_t(length), codec->framing));
    int begun = 0;
    bool clean = sendLocked(bytes, length, pts, &begun);
    if (!clean && begun == 0 && first) {
        // The decoder refused a picture's first unit before beginning the picture: it may
        // still hold the last one open, its last slice damaged or missing (units are parts
        // of pictures, and a picture ends only with its last macroblock). It gives that one
        // up and takes this unit again, which follows a gap in frame numbers now.
        const bool lastDamaged = codec->pictureDamaged;
        endUnfinishedPictureLocked();
        restartOutputOrderLocked();
        clean = sendLocked(bytes, length, pts, &begun);
        if (clean && !lastDamaged) {
            ++codec->damaged;
            if (codec->unfinishedTrace.take()) {
                QLOG_WARN() << "H.264 picture ended without its last slices, dropped";
            }
        }
    } else if (begun > 1) {
        // The decoder filled a gap in frame numbers (a picture was lost whole) before this
        // picture; when the lost one was where frame numbers wrap, this picture may already
        // have been held back, but not the ones after it.
        restartOutputOrderLocked();
    }
    if (first)
        codec->pictureDamaged = false;
    if (!clean) {
        codec->pictureDamaged = true;
        ++codec->damaged;
        if (codec->damagedTrace.take()) {
            QLOG_WARN() << "H.264 unit of" << length << "bytes is damaged, dropped";
        }
    }
}

// With the low-delay flag FFmpeg threads by slices only, so one unit gives at most one
// picture (none while a picture's slices are still coming); drains anyway and keeps the
// last good one. Nothing of a picture with a damaged unit is shown.
bool H264Decoder::takePicturesLocked(int unitLength)
{
    bool got = false;
    while (avcodec_receive_frame(codec->context, codec->received) == 0) {
        AVFrame* f = codec->received;
        if (!codec->pictureDamaged && f->decode_error_flags) {
            ++codec->damaged;
            if (codec->decodeErrorTrace.take()) {
                QLOG_WARN() << "H.264 picture decoded with errors from a unit of" << unitLength << "bytes, dropped";
            }
        } else if (!codec->pictureDamaged) {
            codec->last = std::make_shared<const cv::VideoFrame::Data>(f);
            got = true;
        }
        av_frame_unref(f);
    }
    return got;
}

// Hands one unit to the decoder. False when the decoder refused it or reported an error
// while decoding it; begun counts the pictures the decoder began meanwhile.
bool H264Decoder::sendLocked(const uint8_t* bytes, int length, int64_t pts, int* begun)
{
    AVPacket* pkt = codec->packet;
    if (av_new_packet(pkt, length) < 0)
        return false;
    memcpy(pkt->data, bytes, size_t(length));
    pkt->pts = pts;
    const int errorsBefore = codec->logErrors;
    const int begunBefore = codec->memory->begun;
    const int sent = avcodec_send_packet(codec->context, pkt);
    if (sent != AVERROR(EAGAIN)) // the decoder has read the packet's framing, also from a damaged one
        codec->framing = cv::NalUnits::framingAfter(bytes, size_t(length), codec->framing);
    av_packet_unref(pkt);
    *begun = codec->memory->begun - begunBefore;
    return sent >= 0 && codec->logErrors == errorsBefore;
}

// Ends the picture the decoder holds open, keeping every picture it stored for reference.
// A unit handed over without the chunks flag ends at a picture boundary (the flag says that
// units may end inside pictures): an access unit delimiter alone, so handed over, makes the
// decoder give up the open picture and find no new one (it logs "no frame!").
void H264Decoder::endUnfinishedPictureLocked()
{
    while (avcodec_receive_frame(codec->context, codec->received) == 0)
        av_frame_unref(codec->received);
    // For any kind of picture; the trailing zero byte keeps the packet at 4 bytes behind a
    // 1-byte length (see below).
    static const uint8_t delimiter[] = {9, 0xf0, 0};
    codec->context->flags2 &= ~AV_CODEC_FLAG2_CHUNKS;
    sendAloneLocked(delimiter, sizeof delimiter);
    codec->context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    while (avcodec_receive_frame(codec->context, codec->received) == 0)
        av_frame_unref(codec->received);
}

// FFmpeg gives a picture out only if its order count is not below the last one given out. A
// picture given up, or lost whole, has no frame number in the decoder: it fills the gap with
// a copy of the last picture but leaves its count of frame-number wraps where it was, so if
// the missing picture was the one where frame numbers wrap to 0, every later picture counts
// as earlier than the last one shown, and is held back, until frame numbers wrap again
// (MaxFrameNum - 1 pictures: up to 65,535). Handed an IDR unit whose slice says it is
// predicted (first bytes 0x65 0x98), FFmpeg refuses it at once and on that refusal forgets
// the last count given out, and nothing else: its stored pictures, and the picture it holds
// open under the chunks flag, stay as they are. FFmpeg reads no unit from a packet of fewer
// than 4 bytes: a third byte makes the packet long enough behind a 1-byte length.
void H264Decoder::restartOutputOrderLocked()
{
    static const uint8_t predictedIdr[] = {0x65, 0x98, 0x80};
    sendAloneLocked(predictedIdr, sizeof predictedIdr);
}

// Hands the decoder a short NAL unit on its own, behind a start code or behind its length in
// the size the decoder frames units with now. What the decoder says about it does not count
// against the stream.
void H264Decoder::sendAloneLocked(const uint8_t* nal, int size)
{
    const cv::NalUnits::Framing& framing = codec->framing;
    if (framing.lengthPrefixed && framing.lengthSize == 0)
        return; // the decoder takes no unit until the next configuration
    QByteArray unit("\0\0\0\1", 4);
    if (framing.lengthPrefixed) {
        unit.clear();
        for (int i = std::min(framing.lengthSize, 4) - 1; i >= 0; --i)
            unit += char(size >> (8 * i));
    }
    unit.append(reinterpret_cast<const char*>(nal), size);
    int begun = 0;
    sendLocked(reinterpret_cast<const uint8_t*>(unit.constData()), int(unit.size()), AV_NOPTS_VALUE, &begun);
}

cv::VideoFrame H264Decoder::getframe()
{
    std::lock_guard<std::mutex> locker(mutex);
    return cv::VideoFrame(codec->last);
}

void H264Decoder::uninit()
{
    std::lock_guard<std::mutex> locker(mutex);
    closeLocked();
}

void H264Decoder::closeLocked()
{
    codec->freeContext(); // closes an open decoder and frees its extradata
    codec->open = false;
    codec->framing = cv::NalUnits::Framing();
    codec->pictureDamaged = false;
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
