// Feeds one receiver reply to the cast session's readers of it: the input as a body to the
// DESCRIBE answer and to the audio SETUP reply, and the same bytes as header lines ("name:
// value") to the reader of the CSeq that matches a reply to its request.
#include "castsessionmessages.h"

#include <QByteArray>
#include <QMultiMap>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    CastSessionMessages::describeAnswer(body);
    CastSessionMessages::audioSetupReply(body);

    QMultiMap<QByteArray, QByteArray> headers;
    for (const QByteArray& line : body.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            headers.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    // A number no request could have must never come out as one.
    if (CastSessionMessages::replySequence(headers) < CastSessionMessages::unreadableSequence)
        std::abort();
    return 0;
}
