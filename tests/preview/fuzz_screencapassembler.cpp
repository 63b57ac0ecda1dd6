// Feeds the screenshot chunk reassembly with datagrams cut from the fuzzer's input: the
// first two bytes of each record give its length.
#include "screencapassembler.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ScreenCapAssembler assembler;
    QByteArray image;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = (size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        const size_t take = length < size - at ? length : size - at;
        // A copy of exactly the datagram, so any read beyond it is caught.
        QByteArray datagram(reinterpret_cast<const char*>(data + at), int(take));
        if (assembler.feed(datagram.constData(), datagram.size(), &image)
            && image.size() > ScreenCapAssembler::maxImageSize)
            __builtin_trap();
        at += take;
    }
    return 0;
}
