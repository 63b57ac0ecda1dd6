// Feeds one receiver reply body to both readers of the cast session's property-list
// replies: the DESCRIBE answer and the audio SETUP reply.
#include "castsessionmessages.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    CastSessionMessages::describeAnswer(body);
    CastSessionMessages::audioSetupReply(body);
    return 0;
}
