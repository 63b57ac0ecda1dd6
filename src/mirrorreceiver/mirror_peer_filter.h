#ifndef MIRROR_PEER_FILTER_H
#define MIRROR_PEER_FILTER_H

// The mirror stream receiver's peer rule: only the receiver this PC is connected to
// (ServedReceiver, nobody while it is connected to none) may open a session, push the
// screen stream or play sound. Installed with msr_peer_set_filter by the receiver service.
//
// Threads: called on the server and RTP threads; ServedReceiver is lock-free.
extern "C" int mirror_peer_is_hub(const char* ip);

#endif // MIRROR_PEER_FILTER_H
