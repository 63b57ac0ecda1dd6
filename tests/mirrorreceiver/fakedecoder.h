#ifndef MIRRORRECEIVER_FAKEDECODER_H
#define MIRRORRECEIVER_FAKEDECODER_H

// A stand-in for the jitter buffer's decoder: the PCM of a packet is its payload (cut to
// the area), so whatever comes out names the packet it came from; a payload beginning
// with "bad" does not decode.
#include "msr_buffer.h"

#include <cstring>

namespace fakedecoder {

inline void* init()
{
    static int handle;
    return &handle;
}

inline int decode(void*, const void* input, unsigned length, void* pcm, int capacity, int* pcmLength)
{
    if (length == 0 || memcmp(input, "bad", length < 3 ? length : 3) == 0) {
        *pcmLength = 0;
        return 0;
    }
    const int n = int(length) < capacity ? int(length) : capacity;
    memcpy(pcm, input, size_t(n));
    *pcmLength = n;
    return n;
}

inline void destroy(void*) {}

// Hooks whose silence for a missing packet is frameBytes long.
inline msr_decoder_hooks hooks(int frameBytes)
{
    return msr_decoder_hooks{nullptr, init, decode, destroy, 99, frameBytes};
}

} // namespace fakedecoder

#endif // MIRRORRECEIVER_FAKEDECODER_H
