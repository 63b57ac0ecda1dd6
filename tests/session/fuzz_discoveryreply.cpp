// libFuzzer target: any datagram, from an IPv4 or an IPv4-mapped sender, through the
// discovery reply parser. A parsed reply's fields must come from the datagram's text.
#include "discoveryreply.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char*>(data), int(size));
    static const QString senders[] = {QStringLiteral("198.18.0.2"), QStringLiteral("::ffff:198.18.0.2")};
    for (const QString& sender : senders) {
        DiscoveryReply reply;
        const char* reason = nullptr;
        if (DiscoveryReply::parse(datagram, sender, &reply, &reason)) {
            if (reply.ip != QLatin1String("198.18.0.2") || reply.name.contains(QLatin1Char(':')))
                std::abort();
        } else if (!reason) {
            std::abort();
        }
    }
    return 0;
}
