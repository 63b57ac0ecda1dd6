// Follows the markers of a JPEG from the fuzzer's input to find out how it would decode.
// The bytes are used in place (libFuzzer's buffer is exactly the input's size), so any read
// beyond them is caught.
#include "ImageLoader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray image = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    ImageLoader::decodesWholeImageAtOnce(image);
    return 0;
}
