// libFuzzer target: the mirror-state channel's keyword parser. The input is cut into reads
// (sizes drawn from its first byte) and fed in turn; checks that what the parser keeps
// between reads stays bounded, that every block it hands on holds a keyword, and that a
// keyword anywhere in the stream is found.
#include "mirrorstateparser.h"

#include <cstdint>
#include <cstdlib>

namespace {

const char* const kKeywords[] = {"STOP_MIRROR", "DISCONNECT_MIRROR", "PAUSE_MIRROR", "RESUME_MIRROR"};

bool holdsKeyword(const QByteArray& text)
{
    for (const char* keyword : kKeywords) {
        if (text.contains(keyword))
            return true;
    }
    return false;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    unsigned seed = data[0];
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), int(size - 1));

    MirrorStateParser parser;
    bool found = false;
    int position = 0;
    while (position < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const int length = 1 + int((seed >> 16) % 24);
        const QByteArray block = parser.feed(stream.mid(position, length));
        position += length;
        check(parser.carriedBytes() < 17);
        if (!block.isEmpty()) {
            check(MirrorStateParser::firstKeyword(block) != MirrorStateParser::NoKeyword);
            found = true;
        }
    }
    check(found == holdsKeyword(stream));
    return 0;
}
