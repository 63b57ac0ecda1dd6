/*
 * Turns audio datagrams into click events. run() receives a unit, decodes it and compares its peak
 * with the threshold, then updates click_ and counts_ under lock_ and wakes the waiters through
 * changed_. Only the newest click is kept, so a waiter passes the time after which it wants one.
 */
#include "clickwatch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The click is played at half scale; the quiet between clicks decodes to almost nothing.
const float threshold = 0.05f;
const int quietUnitsBeforeClick = 3;

// The planes hold one channel each; 16-bit samples are scaled to the float range, so one threshold
// serves both formats.
float peakOf(const AVFrame* frame)
{
    float peak = 0;
    const int channels = frame->ch_layout.nb_channels;
    for (int c = 0; c < channels; ++c) {
        if (frame->format == AV_SAMPLE_FMT_FLTP) {
            const float* samples = reinterpret_cast<const float*>(frame->extended_data[c]);
            for (int i = 0; i < frame->nb_samples; ++i)
                peak = std::max(peak, std::fabs(samples[i]));
        } else if (frame->format == AV_SAMPLE_FMT_S16P) {
            const int16_t* samples = reinterpret_cast<const int16_t*>(frame->extended_data[c]);
            for (int i = 0; i < frame->nb_samples; ++i)
                peak = std::max(peak, std::fabs(samples[i] / 32768.0f));
        }
    }
    return peak;
}

} // namespace

// Two hex digits make one byte, so F8E85000 gives four; an odd last digit is ignored.
ClickWatch::ClickWatch(const std::string& ascHex)
{
    for (size_t i = 0; i + 1 < ascHex.size(); i += 2)
        asc_.push_back(char(std::stoi(ascHex.substr(i, 2), nullptr, 16)));
}

bool ClickWatch::run(int udp, const std::atomic<bool>& stop)
{
    const AVCodec* codec = avcodec_find_decoder_by_name("aac");
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (context == nullptr)
        return false;
    // Allocated with FFmpeg's allocator because avcodec_free_context() frees it; the decoder needs
    // the zeroed padding.
    context->extradata = static_cast<uint8_t*>(av_mallocz(asc_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, asc_.data(), asc_.size());
    context->extradata_size = int(asc_.size());
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<unsigned char> datagram(65536 + AV_INPUT_BUFFER_PADDING_SIZE);
    int quietUnits = 0;
    int previousSequence = -1;
    while (!stop) {
        // The 100 ms limit lets the loop notice stop when no sound arrives.
        pollfd p {udp, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(udp, datagram.data(), 65536, 0);
        if (n < 12)
            continue;
        const Clock::time_point received = Clock::now();
        const uint32_t stamp = uint32_t(datagram[4]) << 24 | uint32_t(datagram[5]) << 16 | uint32_t(datagram[6]) << 8
                               | datagram[7];
        // The stamp is the low 32 bits of the sender's milliseconds: put back the high ones.
        const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(received.time_since_epoch()).count();
        // The unsigned difference survives a wrap of the stamp: low bits 5 and stamp 4294967290
        // give 11 ms ago. The stamp must come from this same clock and not lie ahead of it.
        const auto sentMs = nowMs - int64_t(uint32_t(uint32_t(nowMs) - stamp));
        const Clock::time_point sent {std::chrono::milliseconds(sentMs)};
        const int sequence = datagram[2] << 8 | datagram[3];
        long lost = 0;
        // Sequence numbers wrap at 65536: 1 after 65534 gives 2 lost, namely 65535 and 0.
        if (previousSequence >= 0)
            lost = (sequence - previousSequence - 1 + 65536) % 65536;
        previousSequence = sequence;
        // The decoder may read past the unit's end, where the reused buffer can still hold bytes
        // of a longer datagram.
        std::fill(datagram.begin() + n, datagram.begin() + n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = datagram.data() + 12;
        packet->size = int(n - 12);
        // Stays -1 when no frame comes out, which tells a failed unit from a silent one.
        float peak = -1;
        if (avcodec_send_packet(context, packet) == 0) {
            while (avcodec_receive_frame(context, frame) == 0) {
                peak = std::max(peak, peakOf(frame));
                av_frame_unref(frame);
            }
        }
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> guard(lock_);
        ++counts_.packets;
        counts_.lost += lost;
        if (peak < 0) {
            ++counts_.decodeErrors;
            continue;
        }
        if (peak < threshold) {
            ++quietUnits;
            continue;
        }
        // A click can spread over several units; the reset below keeps its later loud units from
        // counting as new clicks.
        if (quietUnits >= quietUnitsBeforeClick) {
            click_ = Click {sent, received, now};
            ++counts_.clicks;
            changed_.notify_all();
        }
        quietUnits = 0;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return true;
}

bool ClickWatch::waitForClickAfter(Clock::time_point after, std::chrono::milliseconds timeout, Click* click)
{
    std::unique_lock<std::mutex> guard(lock_);
    // The condition is tested before sleeping, so a click decoded between `after` and this call is
    // still found.
    if (!changed_.wait_for(guard, timeout, [&] { return counts_.clicks > 0 && click_.decoded > after; }))
        return false;
    *click = click_;
    return true;
}

ClickWatch::Counts ClickWatch::counts()
{
    std::lock_guard<std::mutex> guard(lock_);
    return counts_;
}
