// Fuzzes the reading of the receiver's reverse-control stream: the input is a screen size
// (two signed 16-bit numbers, so broken geometries too) followed by the bytes of the
// stream, cut into 8-byte messages as the receiver end reads them; a trailing part waits
// for more bytes and is not read. Scaling must stay defined (no overflow, no
// out-of-range float conversion) and agree between the two byte orders.
#include "rfbmessages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int width = int16_t(uint16_t(data[0] << 8 | data[1]));
    const int height = int16_t(uint16_t(data[2] << 8 | data[3]));
    const QSize screen(width, height);
    data += 4;
    size -= 4;

    for (size_t offset = 0; size - offset >= size_t(rfbMessageSize); offset += rfbMessageSize) {
        const uint8_t* bytes = data + offset;
        switch (bytes[0]) {
        case rfbKeyEvent: {
            rfbKeyEventMsg msg;
            std::memcpy(&msg, bytes, sizeof msg);
            check(rfbKeysym(msg) >> 24 == bytes[4]);
            break;
        }
        case rfbPointerEvent:
        case rfbWinPointerEvent: {
            rfbPointerEventMsg msg;
            std::memcpy(&msg, bytes, sizeof msg);
            const ScaledPointerEvent network = scaleNetworkPointer(msg, screen);
            const ScaledPointerEvent windows = scaleWinPointer(msg, screen);
            check(network.code == bytes[1] && windows.code == bytes[1]);
            check((network.wheel == 0) == (windows.wheel == 0));
            // Within the receiver's space the two forms differ by the rounding only.
            const quint16 x = quint16(bytes[2] << 8 | bytes[3]);
            const int w = width < 0 ? 0 : width;
            if (x <= rfbPointerSpaceWidth && w <= 8192) {
                const int truncated = scaleNetworkCoordinate(x, w, rfbPointerSpaceWidth);
                const int rounded = scaleWinCoordinate(x, w, rfbPointerSpaceWidth);
                check(rounded == truncated || rounded == truncated + 1);
                check(truncated <= w);
            }
            break;
        }
        default:
            break;
        }
    }
    return 0;
}
