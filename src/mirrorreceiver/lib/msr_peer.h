#ifndef MSR_PEER_H
#define MSR_PEER_H

/* Which peers the mirror stream receiver serves: the receiver service installs a filter
 * that admits only the receiver this PC is connected to. Without a filter every peer is
 * served (the library on its own, in tests).
 *
 * Threads: the filter is installed once before the servers start and read from every
 * server thread. */

#ifdef __cplusplus
extern "C" {
#endif

/* Returns non-zero when the peer (dotted IPv4 text) may be served. */
typedef int (*msr_peer_filter_t)(const char* ip);

void msr_peer_set_filter(msr_peer_filter_t filter);
int msr_peer_allowed(const char* ip);

#ifdef __cplusplus
}
#endif

#endif
