// Fuzzes the reading of the receiver's replies on the cast session's control connection:
// the first input byte sets the size of the pieces in which the rest arrives, the reader
// is stepped as the session steps it (while bytes are buffered and the message is not
// finished), and the body is then read as a DESCRIBE and as an audio SETUP reply. Every
// step must take a byte or finish the message: a reader that stalls would hang the
// session, so the fuzzer aborts on it.
#include "castsessionmessages.h"
#include "feeddevice.h"
#include "httprequest.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (qInstallMessageHandler(silence), true);
    Q_UNUSED(quiet);
    if (size < 1)
        return 0;
    const int pieceSize = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), int(size - 1));

    HttpRequest reply;
    FeedDevice device;
    for (int offset = 0; offset < stream.size(); offset += pieceSize) {
        device.feed(stream.mid(offset, pieceSize));
        while (device.bytesAvailable() > 0 && reply.getStatus() != HttpRequest::complete
               && reply.getStatus() != HttpRequest::aborted) {
            const qint64 before = device.bytesAvailable();
            const HttpRequest::RequestStatus status = reply.getStatus();
            reply.readFromSocket(&device);
            if (device.bytesAvailable() == before && reply.getStatus() == status)
                std::abort();
        }
    }

    const QByteArray body = reply.getBody().left(4096);
    CastSessionMessages::describeAnswer(body);
    CastSessionMessages::audioSetupReply(body);
    return 0;
}
