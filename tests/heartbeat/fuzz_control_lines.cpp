// libFuzzer target: the control channel's handling of what the receiver sends. The input is
// cut into reads (sizes drawn from its first byte), framed into lines as the socket owner
// does, and handed to a Messenger's message handling: JSON parsing, key dispatch, prompts,
// the answers it would send (refused: the Messenger is never connected).
#include "fuzzwidgets.h"
#include "linebuffer.h"
#include "messenger.h"

#include <cstdint>
#include <cstdlib>

namespace {

Messenger* g_messenger = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    startWidgetsForFuzzing(argc, argv);
    g_messenger = new Messenger(QStringLiteral("127.0.5.3"), nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    unsigned seed = data[0];
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), int(size - 1));

    LineBuffer framing(4096);
    int position = 0;
    while (position < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const int length = 1 + int((seed >> 16) % 64);
        const QByteArrayList lines = framing.feed(stream.mid(position, length));
        position += length;
        if (framing.pendingBytes() > 4096)
            std::abort();
        if (!lines.isEmpty())
            g_messenger->dealStateMessage(QString::fromUtf8(lines.join('\n')));
    }
    QCoreApplication::processEvents();
    return 0;
}
