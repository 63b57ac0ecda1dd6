// Base64 decoder fuzz target: every padding and space mode; what decodes must encode
// back to text that decodes to the same bytes.
#include "base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // The two lowest bits of the first byte pick one of four modes; 3, for example, turns both on.
    // That byte is not part of the text.
    const int padding = data[0] & 1;
    const int spaces = (data[0] >> 1) & 1;
    base64_t* codec = base64_init(nullptr, padding, spaces);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const int length = int(size - 1);
    unsigned char* out = nullptr;
    const int decoded = base64_decode(codec, &out, text, length);
    if (decoded >= 0) {
        // Base64 makes at most three bytes out of four characters, so output longer than the text
        // is impossible.
        if (decoded > length)
            __builtin_trap();
        std::vector<char> encoded(size_t(base64_encoded_length(codec, decoded)));
        const int n = base64_encode(codec, encoded.data(), out, decoded);
        unsigned char* again = nullptr;
        // Bytes are compared, not text, since different spellings can decode to the same bytes.
        if (base64_decode(codec, &again, encoded.data(), n) != decoded ||
            (decoded > 0 && memcmp(again, out, size_t(decoded)) != 0))
            __builtin_trap();
        free(again);
    } else if (out) {
        // A failed decode must leave the output pointer null.
        __builtin_trap();
    }
    free(out);
    base64_destroy(codec);
    return 0;
}
