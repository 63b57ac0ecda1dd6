// The receiver service's entry points for benches that run castview beside their own
// receiver pieces: the real service listens on fixed ports, which a bench on a shared
// loopback must not take. castview's preview server starts and stops this one; the bench
// feeds the preview server and the audio sink itself.
#include "mirrorreceiverservice.h"

struct MirrorReceiverService
{
    void* owner;
};

MirrorReceiverService* MirrorReceiverServiceInit(void* owner, void (*)(void*, char*), MirrorAudioHandler*)
{
    return new MirrorReceiverService{owner};
}

int MirrorReceiverServiceStart(MirrorReceiverService*)
{
    return 0;
}

int MirrorReceiverServiceStop(MirrorReceiverService*)
{
    return 0;
}

void MirrorReceiverServiceUnInit(MirrorReceiverService* service)
{
    delete service;
}

long MirrorReceiverServiceisRunning(MirrorReceiverService*)
{
    return 0;
}
