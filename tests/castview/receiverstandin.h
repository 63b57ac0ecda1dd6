#ifndef TESTS_CASTVIEW_RECEIVERSTANDIN_H
#define TESTS_CASTVIEW_RECEIVERSTANDIN_H

#include <atomic>

// What castview's unit tests put in place of the program's mirror stream receiver service
// and audio sink (the real service listens on fixed ports): the entry points record how
// castview called them.
struct ReceiverStandIn
{
    static std::atomic_int inits;
    static std::atomic_int starts;
    static std::atomic_int stops;
    static std::atomic_int audioSinks;   // constructed and not yet destroyed
    static void* lastOwner;
    static bool lastCloseCallbackSet;
    static bool lastAudioSinkSet;
};

#endif // TESTS_CASTVIEW_RECEIVERSTANDIN_H
