/*
 * Holds the installed filter in one atomic pointer and asks it about each peer; a null address is
 * refused.
 */
#include "msr_peer.h"

#include <stdatomic.h>
#include <stddef.h>

static _Atomic(msr_peer_filter_t) peer_filter;

void msr_peer_set_filter(msr_peer_filter_t filter)
{
    atomic_store(&peer_filter, filter);
}

int msr_peer_allowed(const char* ip)
{
    msr_peer_filter_t filter = atomic_load(&peer_filter);
    if (!ip)
        return 0;
    return filter ? filter(ip) : 1;
}
