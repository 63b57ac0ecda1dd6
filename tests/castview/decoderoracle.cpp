#include "decoderoracle.h"

#include "DecoderLimits.h"
#include "bitwriter.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

namespace {

const int kParameterSetIds = 32;

// How many times the decoder said it reads a sequence parameter set again (its debug line
// "SPS decoding failure, trying again ..."), and every line it wrote since the oracle last
// looked. Nothing the decoder logs is printed.
std::atomic_int readsAgain{0};
std::mutex logMutex;
QStringList logged;

void takeLine(void*, int, const char* format, va_list arguments)
{
    char line[512];
    vsnprintf(line, sizeof line, format, arguments);
    if (strstr(line, "SPS decoding failure"))
        ++readsAgain;
    std::lock_guard<std::mutex> locker(logMutex);
    logged << QString::fromLatin1(line);
}

// The decoder's account of a sequence parameter set it kept (FF_DEBUG_PICT_INFO): its id,
// profile and level, picture order type, reference frames, size in macroblocks (both fields
// of a field-coded frame), coding, cropping in samples, VUI, chroma format, timing, luma bit
// depth and reordering (-1 without a bitstream restriction).
cv::SequenceParameterSet keptFields(const QRegularExpressionMatch& m)
{
    cv::SequenceParameterSet sps;
    sps.profileIdc = m.captured(1).toInt();
    sps.levelIdc = m.captured(2).toInt();
    sps.maxNumRefFrames = m.captured(3).toInt();
    sps.widthInMbs = m.captured(4).toInt();
    sps.heightInMbs = m.captured(5).toInt();
    sps.width = sps.codedWidth() - m.captured(6).toInt() - m.captured(7).toInt();
    sps.height = sps.codedHeight() - m.captured(8).toInt() - m.captured(9).toInt();
    sps.chromaFormatIdc = QStringList{"Gray", "420", "422", "444"}.indexOf(m.captured(10));
    sps.bitDepthLuma = sps.bitDepthChroma = m.captured(11).toInt();
    sps.maxNumReorderFrames = m.captured(12).toInt();
    sps.maxDecFrameBuffering = -1;
    return sps;
}

AVPixelFormat recordShape(AVCodecContext* context, const AVPixelFormat* formats)
{
    DecoderOracle::Shape shape;
    shape.codedWidth = context->coded_width;
    shape.codedHeight = context->coded_height;
    shape.width = context->width;
    shape.height = context->height;
    shape.refs = context->refs;
    // The decoder offers hardware formats first and its own software format last.
    const AVPixelFormat* software = formats;
    while (software[0] != AV_PIX_FMT_NONE && software[1] != AV_PIX_FMT_NONE)
        ++software;
    shape.pictureBytes = std::max(0, av_image_get_buffer_size(software[0], context->coded_width,
                                                              context->coded_height, 1));
    static_cast<DecoderOracle*>(context->opaque)->announce(shape);
    return AV_PIX_FMT_NONE; // nothing is allocated for it
}

QByteArray startCode(const QByteArray& nal)
{
    return QByteArray("\x00\x00\x00\x01", 4) + nal;
}

} // namespace

QByteArray DecoderOracle::pictureParameterSet(int id)
{
    BitWriter w;
    w.ue(uint64_t(id)); // pic_parameter_set_id
    w.ue(uint64_t(id)); // seq_parameter_set_id
    w.u(1, 0);          // CAVLC
    w.u(1, 0);
    w.ue(0);            // one slice group
    w.ue(0);
    w.ue(0);
    w.u(1, 0);
    w.u(2, 0);
    w.se(0);
    w.se(0);
    w.se(0);
    w.u(1, 1);          // deblocking_filter_control_present_flag
    w.u(1, 0);
    w.u(1, 0);
    return w.nal(0x68);
}

QByteArray DecoderOracle::idrSlice(int ppsId)
{
    BitWriter w;
    w.ue(0); // first_mb_in_slice
    w.ue(7); // slice_type: I
    w.ue(uint64_t(ppsId));
    for (int i = 0; i < 400; ++i)
        w.u(1, 1);
    return w.nal(0x65);
}

DecoderOracle::DecoderOracle(const QByteArray& config, bool explode)
{
    av_log_set_callback(takeLine);
    readsAgain = 0;
    {
        std::lock_guard<std::mutex> locker(logMutex);
        logged.clear();
    }
    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(h264);
    ctx->opaque = this;
    ctx->get_format = recordShape;
    ctx->thread_count = 1; // every line is written while the input is taken
    ctx->debug = FF_DEBUG_PICT_INFO;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->flags2 |= AV_CODEC_FLAG2_FAST | AV_CODEC_FLAG2_CHUNKS;
    if (explode)
        ctx->err_recognition |= AV_EF_EXPLODE;
    if (!config.isEmpty()) {
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(size_t(config.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(ctx->extradata, config.constData(), size_t(config.size()));
        ctx->extradata_size = int(config.size());
    }
    if (avcodec_open2(ctx, h264, nullptr) < 0)
        avcodec_free_context(&ctx);
    context = ctx;
    takeLog();
}

// The decoder writes, for each sequence parameter set unit: when its first reading fails,
// "SPS decoding failure, trying again with the complete NAL"; when it keeps a reading, the
// "sps:" line. The third reading, which takes a unit that runs past its end, writes
// "Overread ..." right before it; the second never does (it fails when it runs past). The
// third reading's fields past the end come from whatever follows in the decoder's buffer: it
// is counted, not listed.
void DecoderOracle::takeLog()
{
    static const QRegularExpression keptLine(
        QStringLiteral("^sps:\\d+ profile:(\\d+)/(\\d+) poc:\\d+ ref:(\\d+) (\\d+)x(\\d+) .*"
                       "crop:(\\d+)/(\\d+)/(\\d+)/(\\d+) .*(Gray|420|422|444) -?\\d+/-?\\d+ b(\\d+) reo:(-?\\d+)"));
    QStringList lines;
    {
        std::lock_guard<std::mutex> locker(logMutex);
        lines.swap(logged);
    }
    using Reading = cv::SequenceParameterSet::Reading;
    lastKept.clear();
    bool again = false;
    QString previous;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("SPS decoding failure, trying again with the complete NAL"))) {
            again = true;
        } else {
            const QRegularExpressionMatch m = keptLine.match(line);
            if (m.hasMatch()) {
                // The third reading, past the unit's end, is the decoder's alone.
                if (!again || !previous.startsWith(QLatin1String("Overread")))
                    lastKept << Kept{again ? Reading::FromRawBytes : Reading::AsItStands, keptFields(m)};
                else
                    ++keptPastTheEnd;
                again = false;
            }
        }
        previous = line;
    }
}

QString DecoderOracle::describe(cv::SequenceParameterSet::Reading reading, const cv::SequenceParameterSet& sps)
{
    using Reading = cv::SequenceParameterSet::Reading;
    const char* how = reading == Reading::AsItStands ? "as it stands" : "again from its raw bytes";
    return QStringLiteral("%1: profile %2 level %3, %4x%5 macroblocks showing %6x%7, chroma %8, %9 bits, "
                          "%10 refs, reorder %11")
        .arg(QLatin1String(how))
        .arg(sps.profileIdc)
        .arg(sps.levelIdc)
        .arg(sps.widthInMbs)
        .arg(sps.heightInMbs)
        .arg(sps.width)
        .arg(sps.height)
        .arg(sps.chromaFormatIdc)
        .arg(sps.bitDepthLuma)
        .arg(sps.maxNumRefFrames)
        .arg(sps.maxNumReorderFrames);
}

DecoderOracle::~DecoderOracle()
{
    avcodec_free_context(&context);
    av_log_set_callback(av_log_default_callback);
}

void DecoderOracle::send(const QByteArray& packet)
{
    lastKept.clear();
    if (!context || packet.isEmpty())
        return;
    AVPacket* pkt = av_packet_alloc();
    if (av_new_packet(pkt, int(packet.size())) == 0) {
        memcpy(pkt->data, packet.constData(), size_t(packet.size()));
        avcodec_send_packet(context, pkt);
    }
    av_packet_free(&pkt);
    AVFrame* frame = av_frame_alloc();
    while (avcodec_receive_frame(context, frame) == 0)
        av_frame_unref(frame);
    av_frame_free(&frame);
    takeLog();
}

bool DecoderOracle::readAgain() const
{
    return readsAgain > 0;
}

QByteArray DecoderOracle::activating(const QByteArray& spsNal)
{
    QByteArray out = startCode(spsNal);
    for (int id = 0; id < kParameterSetIds; ++id)
        out += startCode(pictureParameterSet(id)) + startCode(idrSlice(id));
    return out;
}

QList<DecoderOracle::Shape> DecoderOracle::shapesOf(const QByteArray& spsNal, bool* readAgain)
{
    DecoderOracle decoder;
    decoder.send(activating(spsNal));
    *readAgain = decoder.readAgain();
    return decoder.shapes();
}

bool DecoderOracle::withinBounds(const Shape& shape)
{
    const int largest = cv::DecoderLimits::kLargestSide;
    return shape.codedWidth <= largest && shape.codedHeight <= largest
           && int64_t(shape.pictureBytes) * std::max(1, shape.refs) <= cv::DecoderLimits::kLargestPictureStore;
}
