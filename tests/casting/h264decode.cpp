#include "h264decode.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

QColor centreOf(const AVFrame* frame)
{
    SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
                                     frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    // swscale may write a little past the last line.
    std::vector<uint8_t> rgb(size_t(frame->width) * frame->height * 3 + 64);
    uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {frame->width * 3, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sws_freeContext(sws);
    const size_t at = (size_t(frame->height / 2) * frame->width + frame->width / 2) * 3;
    return QColor(rgb[at], rgb[at + 1], rgb[at + 2]);
}

} // namespace

H264DecodeResult decodeAnnexB(const QList<QByteArray>& units)
{
    H264DecodeResult result;
    const AVCodec* codec = avcodec_find_decoder_by_name("h264");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx || avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        result.errors = 1;
        return result;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        int r;
        while ((r = avcodec_receive_frame(ctx, frame)) == 0) {
            ++result.pictures;
            result.size = QSize(frame->width, frame->height);
            result.centre = centreOf(frame);
            result.luma.resize(frame->width * frame->height);
            for (int y = 0; y < frame->height; ++y)
                memcpy(result.luma.data() + y * frame->width,
                       frame->data[0] + y * frame->linesize[0], size_t(frame->width));
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF)
            ++result.errors;
    };
    // Parameter sets alone make no picture, and the decoder refuses a packet without one:
    // they travel with the next unit, as in a byte stream.
    QByteArray pending;
    for (const QByteArray& next : units) {
        if (next.startsWith(QByteArray("\x00\x00\x00\x01\x67", 5))
            && !next.contains(QByteArray("\x00\x00\x01\x65", 4))) {
            pending += next;
            continue;
        }
        const QByteArray unit = pending + next;
        pending.clear();
        if (av_new_packet(pkt, unit.size()) < 0) {
            ++result.errors;
            continue;
        }
        memcpy(pkt->data, unit.constData(), size_t(unit.size()));
        if (avcodec_send_packet(ctx, pkt) < 0)
            ++result.errors;
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return result;
}
