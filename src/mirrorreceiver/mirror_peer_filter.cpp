/*
 * Turns ServedReceiver's answer for an address into 1 or 0 for C callers.
 */
#include "mirror_peer_filter.h"

#include "servedreceiver.h"

extern "C" int mirror_peer_is_hub(const char* ip)
{
    return ServedReceiver::isServed(ip) ? 1 : 0;
}
