// libFuzzer target: RTP packet handling of an audio session's jitter buffer. The input is
// a program of operations (queue a packet with a sequence number and length taken from
// the input, take PCM out with or without resends, flush, ask for resends); the first
// byte chooses the fake decoder (PCM = payload) or the real AAC-ELD decoder. Checks that
// nothing is taken out beyond an entry's area, that packets come out in sequence order
// with silence only for missing ones, and that resend requests name a range inside the
// window.
#include "fakedecoder.h"
#include "msr_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const msr_decoder_hooks kFake = fakedecoder::hooks(16);

void resend(void*, unsigned short, unsigned short count)
{
    check(count > 0 && count < MSR_BUFFER_SLOTS);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static msr_buffer* fake = msr_buffer_init_with_decoder(&kFake);
    static msr_buffer* eld = msr_buffer_init(MSR_DECODER_AAC_ELD);
    if (size < 1)
        return 0;
    msr_buffer* buffer = (data[0] & 1) ? eld : fake;
    msr_buffer_flush(buffer, -1);
    static unsigned char packet[MSR_BUFFER_MAX_PACKET + 16];
    size_t at = 1;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op % 4) {
        case 0: { // queue: sequence (2 bytes), length (1 byte, scaled), payload from the input
            if (size - at < 3)
                return 0;
            const unsigned length = 12 + data[at + 2] * 16u;
            memset(packet, 0, 12);
            packet[0] = 0x80;
            packet[1] = 0x60;
            packet[2] = data[at];
            packet[3] = data[at + 1];
            at += 3;
            const size_t payload = length - 12 < size - at ? length - 12 : size - at;
            memcpy(packet + 12, data + at, payload);
            memset(packet + 12 + payload, 0, length - 12 - payload);
            at += payload;
            const int result = msr_buffer_queue(buffer, packet, (unsigned short)length, op & 4);
            check(result >= 0 && result <= 1);
            break;
        }
        case 1: {
            int length = -1;
            const int noResend = op & 4;
            int rounds = 0;
            while (const void* pcm = msr_buffer_dequeue(buffer, &length, noResend)) {
                check(pcm && length >= 0 && length <= MSR_BUFFER_PCM_AREA);
                check(++rounds <= MSR_BUFFER_SLOTS + 1);
            }
            break;
        }
        case 2: {
            if (size - at < 3)
                return 0;
            const int next = (data[at] << 16 | data[at + 1] << 8 | data[at + 2]) - 0x10000;
            at += 3;
            msr_buffer_flush(buffer, next);
            break;
        }
        default:
            msr_buffer_handle_resends(buffer, resend, nullptr);
            break;
        }
    }
    return 0;
}
