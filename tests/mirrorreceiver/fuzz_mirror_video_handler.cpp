// libFuzzer target: the mirror stream de-framer. The input is a byte stream cut into
// receptions (sizes drawn from its first byte). Checks that every frame handed on fits
// the frame buffer, that no codec configuration of 1024 bytes or more gets through, and
// that cutting the stream apart changes nothing: up to the first header that can never
// fit (where the de-framer resets), the frames equal those of a plain reading of the
// whole stream.
#include "mirror_video_handler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Seen {
    int type;
    std::string bytes;
};

std::vector<Seen> seen;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void record(int type, unsigned char* data, int length)
{
    check(length > 0 && length <= DATA_MEMORY_LEN - 128);
    check(type != 256 || length < MIRROR_CODEC_CONFIG_LIMIT);
    seen.push_back({type, std::string(reinterpret_cast<const char*>(data), size_t(length))});
}

void resetCodec(void*, unsigned char* data, int length)
{
    record(256, data, length);
}
void avcDecode(void*, unsigned char* data, int length)
{
    record(257, data, length);
}

const mirror_video_owner_ops kOps = {resetCodec, avcDecode};

// The frames of the whole stream read in one go; *complete is false when a header that
// can never fit stops the reading.
std::vector<Seen> reference(const uint8_t* data, size_t size, bool* complete)
{
    std::vector<Seen> frames;
    size_t at = 0;
    *complete = true;
    while (size - at >= 128) {
        uint32_t length;
        memcpy(&length, data + at, 4);
        const int type = data[at + 4] | data[at + 5] << 8;
        if (length > DATA_MEMORY_LEN - 128) {
            *complete = false;
            break;
        }
        if (size - at - 128 < length)
            break;
        if (length > 0 && (type == 257 || (type == 256 && length < MIRROR_CODEC_CONFIG_LIMIT)))
            frames.push_back({type, std::string(reinterpret_cast<const char*>(data + at + 128), length)});
        at += 128 + length;
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mirror_video_handler* handler = mirror_video_handler_init_with_ops(&seen, &kOps);
    if (size == 0)
        return 0;
    mirror_video_handler_restet(handler);
    seen.clear();
    unsigned seed = data[0];
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;
    char peer[] = "198.18.0.2";
    size_t at = 0;
    while (at < length) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % 1024;
        if (piece > length - at)
            piece = length - at;
        mirror_video_handler_process_data(handler, peer, const_cast<uint8_t*>(stream + at), int(piece));
        check(mirror_video_handler_buffered(handler) >= 0 && mirror_video_handler_buffered(handler) <= DATA_MEMORY_LEN);
        at += piece;
    }
    bool complete = false;
    const std::vector<Seen> expected = reference(stream, length, &complete);
    check(seen.size() >= expected.size());
    if (complete)
        check(seen.size() == expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        check(seen[i].type == expected[i].type && seen[i].bytes == expected[i].bytes);
    return 0;
}
