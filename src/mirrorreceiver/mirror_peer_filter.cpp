#include "mirror_peer_filter.h"

#include "connectioninfo.h"

extern "C" int mirror_peer_is_hub(const char* ip)
{
    return ip && connectionInfo->hubIPAddress() == QLatin1String(ip) ? 1 : 0;
}
