// SDP parser fuzz target: an announced session description as it arrives in a body.
#include "sdp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The cap of 1 MiB also keeps the size within an int. The input has no terminating zero, so
    // its length is passed along.
    if (size > (1u << 20))
        return 0;
    sdp_t* sdp = sdp_init(reinterpret_cast<const char*>(data), int(size));
    if (!sdp)
        return 0;
    const char* values[] = {sdp_get_version(sdp),  sdp_get_origin(sdp),    sdp_get_session(sdp),
                            sdp_get_connection(sdp), sdp_get_time(sdp),    sdp_get_media(sdp),
                            sdp_get_rtpmap(sdp),   sdp_get_fmtp(sdp),      sdp_get_rsaaeskey(sdp),
                            sdp_get_aesiv(sdp),    sdp_get_min_latency(sdp), sdp_get_fpaeskey(sdp)};
    size_t total = 0;
    for (const char* value : values) {
        if (value)
            total += strlen(value);
    }
    // The values are separate parts of the input, so together they cannot be longer than it.
    if (total > size)
        __builtin_trap();
    // Comes after the last strlen, as the values are not used once the description is destroyed.
    sdp_destroy(sdp);
    return 0;
}
