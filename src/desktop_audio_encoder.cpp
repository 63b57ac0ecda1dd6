/*
 * Passes sound from the recording thread to the encoder through a byte queue under bufferLock.
 * appendPcm() adds at the end; run() takes blocks from the front, encodes them outside the lock,
 * so that recording is not held up, and gives the result to the owner.
 */
#include "desktop_audio_encoder.h"

#include "FdkAACEncoder.h"
#include "desktop_audiotcp.h"

#include "QsLog.h"

#include <cstring>

namespace {
// 480 frames of 4 bytes, about 10.9 ms of sound; nearly two blocks come in during one 20 ms idle
// sleep.
const int kBlockBytes = 1920;
const unsigned long kIdlePollMs = 20;
const int kFrameBytes = 4;
} // namespace

desktop_audio_encoder::desktop_audio_encoder(desktop_audiotcp* encoderOwner)
    : owner(encoderOwner)
    , blockBytes(0)
    , aacEncoder(nullptr)
{
}

desktop_audio_encoder::~desktop_audio_encoder() = default;

void desktop_audio_encoder::appendPcm(const char* data, int length)
{
    if (!data || length <= 0)
        return;
    std::lock_guard<std::mutex> guard(bufferLock);
    // Only the newest part of an oversized piece is kept; the cap is a multiple of 4, so whole
    // frames stay whole.
    if (length > kMaxBufferedBytes) {
        data += length - kMaxBufferedBytes;
        length = kMaxBufferedBytes;
    }
    // With 706560 bytes waiting and 10 arriving the excess is 10, rounded up to 12, which leaves
    // 706558.
    const int excess = pcmBuffer.size() + length - kMaxBufferedBytes;
    if (excess > 0) {
        // Whole frames only, so that left and right stay in their places.
        const int drop = qMin(pcmBuffer.size(), (excess + kFrameBytes - 1) / kFrameBytes * kFrameBytes);
        pcmBuffer.remove(0, drop);
        QLOG_DEBUG() << "desktop_audio_encoder dropped" << drop << "bytes of sound the encoder did not keep up with";
    }
    pcmBuffer.append(data, length);
}

void desktop_audio_encoder::run()
{
    aacEncoder = new FdkAACEncoder();
    char block[kBlockBytes];
    char out[FdkAACEncoder::kAreaBytes];
    while (isWorking()) {
        blockBytes = kBlockBytes;
        bool enough;
        {
            std::lock_guard<std::mutex> guard(bufferLock);
            enough = pcmBuffer.size() >= blockBytes;
        }
        if (!enough) {
            QThread::msleep(kIdlePollMs);
            continue;
        }
        // Takes all the full blocks waiting before isWorking() is asked again; a rest shorter than
        // 1920 bytes stays for the next round.
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(bufferLock);
                if (pcmBuffer.size() < blockBytes)
                    break;
                memcpy(block, pcmBuffer.constData(), static_cast<size_t>(blockBytes));
                pcmBuffer.remove(0, blockBytes);
            }
            int count = 0;
            aacEncoder->encode(block, blockBytes, out, &count);
            if (count > 0)
                owner->sendAudioPacket(out, count);
        }
    }
    aacEncoder->close();
    delete aacEncoder;
    aacEncoder = nullptr;
}
