/*
 * Makes AAC-ELD sound for a receiver, and the receiving ends that take it. Units from encodeUnits
 * are wrapped by rtpPacket, then either decoded in place by decodeAll or sent to the address
 * startAudioSession fills in, paced by sleepUntil. Both ends use the same decoder type, so their
 * output can be compared.
 */
#include "mirroraudiopackets.h"

#include "FdkAACEncoder.h"
#include "audiocallbacks.h"
#include "mirror_function_cb.h"
#include "msr_buffer.h"
#include "msr_rtp.h"

#include <arpa/inet.h>
#include <cstring>

#include <cerrno>
#include <ctime>

namespace MirrorAudioPackets {

std::vector<QByteArray> encodeUnits(const std::vector<int16_t>& pcm)
{
    FdkAACEncoder encoder;
    char out[FdkAACEncoder::kAreaBytes];
    std::vector<QByteArray> units;
    const size_t unitSamples = size_t(2 * unitFrames);
    std::vector<int16_t> block(unitSamples);
    // A unit is 2 * 480 = 960 samples, so 2000 samples give two units and the last 80 are dropped.
    for (size_t at = 0; at + unitSamples <= pcm.size(); at += unitSamples) {
        block.assign(pcm.begin() + long(at), pcm.begin() + long(at + unitSamples));
        int length = 0;
        encoder.encode(block.data(), int(block.size() * sizeof(int16_t)), out, &length);
        units.emplace_back(out, length);
    }
    return units;
}

QByteArray rtpPacket(int sequence, const QByteArray& unit)
{
    QByteArray packet(12, '\0');
    packet[0] = char(0x80);
    packet[1] = char(0x60);
    packet[2] = char((sequence >> 8) & 0xff);
    packet[3] = char(sequence & 0xff);
    // Sequence 3 gives 1440, or 0x5A0, written below as 00 00 05 A0, high byte first.
    const uint32_t timestamp = uint32_t(sequence * unitFrames);
    for (int i = 0; i < 4; ++i)
        packet[4 + i] = char((timestamp >> (24 - 8 * i)) & 0xff);
    packet[11] = 1;
    return packet + unit;
}

std::vector<std::vector<int16_t>> decodeAll(const std::vector<QByteArray>& packets)
{
    msr_buffer* buffer = msr_buffer_init(MSR_DECODER_AAC_ELD);
    std::vector<std::vector<int16_t>> pieces;
    for (const QByteArray& packet : packets) {
        msr_buffer_queue(buffer, reinterpret_cast<const unsigned char*>(packet.constData()),
                         (unsigned short)packet.size(), 1);
        int length = 0;
        // Drained after every packet. The length is in bytes, hence the halving, and the samples
        // are copied out before the buffer is destroyed.
        while (const void* pcm = msr_buffer_dequeue(buffer, &length, 1)) {
            const auto* samples = static_cast<const int16_t*>(pcm);
            pieces.emplace_back(samples, samples + length / 2);
        }
    }
    msr_buffer_destroy(buffer);
    return pieces;
}

msr_rtp* startAudioSession(MirrorAudio::AudioCallbacks* sink, sockaddr_in* to)
{
    msr_callbacks cb;
    memset(&cb, 0, sizeof(cb));
    cb.opaque = sink;
    cb.audio_init = audio_init;
    cb.audio_process = audio_process;
    cb.audio_destroy = audio_destroy;
    msr_rtp* rtp = msr_rtp_init(nullptr, &cb, MSR_DECODER_AAC_ELD);
    if (!rtp)
        return nullptr;
    unsigned short control = 0, timing = 0, data = 0;
    msr_rtp_start(rtp, 1, 0, 0, &control, &timing, &data);
    // A data port still at 0 is taken as a failed start; the session is destroyed here because the
    // caller gets no handle to it.
    if (!data) {
        msr_rtp_destroy(rtp);
        return nullptr;
    }
    *to = sockaddr_in {};
    to->sin_family = AF_INET;
    to->sin_port = htons(data);
    to->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return rtp;
}

void sleepUntil(std::chrono::steady_clock::time_point when)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec until {time_t(ns / 1000000000), long(ns % 1000000000)};
    // The deadline is absolute, so a signal only resumes the same wait without lengthening it.
    // clock_nanosleep returns the error code itself instead of setting errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace MirrorAudioPackets
