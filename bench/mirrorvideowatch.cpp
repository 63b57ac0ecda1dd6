/*
 * Decodes a stream of length-prefixed H.264 units and keeps running statistics on the pictures.
 * run() reads and decodes without the lock and takes it only to publish a picture's shade, times
 * and gap, then wakes waitForShade(). The getters take the same lock, so they can be called while
 * run() is still going.
 */
#include "mirrorvideowatch.h"

#include "benchsockets.h"
#include "testsquare.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <unistd.h>

#include <algorithm>
#include <vector>

void MirrorVideoWatch::run(int fd, const std::atomic<bool>& stop)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // A frame-threaded decoder holds back a picture per extra thread, which would add to the
    // measured delay.
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<unsigned char> payload;
    unsigned char header[128];
    while (!stop && readExact(fd, header, sizeof header, stop)) {
        const uint32_t length = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16
                                | uint32_t(header[3]) << 24;
        // A garbled header could ask for up to 4 GB; above 64 MiB the stream is given up.
        if (length > (64u << 20))
            break;
        payload.resize(length + AV_INPUT_BUFFER_PADDING_SIZE);
        // FFmpeg's bit reader may read past the end of the data, so the padding must exist and be
        // zero.
        std::fill(payload.begin() + length, payload.end(), 0);
        const Clock::time_point received = Clock::now();
        uint64_t stamp = 0;
        for (int i = 0; i < 8; ++i)
            stamp |= uint64_t(header[8 + i]) << (8 * i);
        // The stamp is 32.32 fixed point, seconds above and fraction below. A fraction of
        // 0x80000000 gives 500 ms; adding 0.5 rounds to the nearest millisecond.
        const auto sentMs = int64_t(stamp >> 32) * 1000 + int64_t(double(stamp & 0xffffffffu) * 1000.0 / 4294967296.0 + 0.5);
        const Clock::time_point sent {std::chrono::milliseconds(sentMs)};
        if (!readExact(fd, payload.data(), length, stop))
            break;
        packet->data = payload.data();
        packet->size = int(length);
        if (avcodec_send_packet(context, packet) < 0)
            continue;
        while (avcodec_receive_frame(context, frame) == 0) {
            const int shade = TestSquare::shadeOf(frame);
            const Clock::time_point now = Clock::now();
            if (trace_ != nullptr) {
                auto ms = [](Clock::time_point t) {
                    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
                };
                std::fprintf(trace_, "%.1f %.1f %.1f %u %d\n", ms(sent), ms(received), ms(now), length, shade);
            }
            std::lock_guard<std::mutex> guard(lock_);
            if (pictures_ > 0) {
                const double gap = std::chrono::duration<double, std::milli>(now - previous_).count();
                longestGapMs_ = std::max(longestGapMs_, gap);
                gapsOver100Ms_ += gap > 100 ? 1 : 0;
            }
            previous_ = now;
            ++pictures_;
            // Set only on a change, so later pictures of the same shade leave the first one's
            // times in place.
            if (shade != shade_) {
                shade_ = shade;
                changed_at_ = Picture {sent, received, now};
            }
            changed_.notify_all();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

void MirrorVideoWatch::acceptAndRun(int server, const std::atomic<bool>& stop)
{
    const int fd = acceptOne(server, stop);
    if (fd < 0)
        return;
    run(fd, stop);
    close(fd);
}

bool MirrorVideoWatch::waitForShade(int shade, std::chrono::milliseconds timeout, Picture* picture)
{
    std::unique_lock<std::mutex> guard(lock_);
    // Returns at once if the shade is already showing; one that came and went before the call is
    // not seen.
    if (!changed_.wait_for(guard, timeout, [&] { return shade_ == shade; }))
        return false;
    *picture = changed_at_;
    return true;
}

long MirrorVideoWatch::pictures()
{
    std::lock_guard<std::mutex> guard(lock_);
    return pictures_;
}

double MirrorVideoWatch::longestGapMs()
{
    std::lock_guard<std::mutex> guard(lock_);
    return longestGapMs_;
}

long MirrorVideoWatch::gapsOver100Ms()
{
    std::lock_guard<std::mutex> guard(lock_);
    return gapsOver100Ms_;
}
