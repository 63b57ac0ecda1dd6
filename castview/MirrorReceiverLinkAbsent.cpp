// Built while the program carries no mirror stream receiver: previews work, but no stream
// ever arrives (the loading status times out).
#include "MirrorReceiverLink.h"

#include "QsLog.h"

struct MirrorReceiverLink::Service
{
};

MirrorReceiverLink::MirrorReceiverLink(void* ownerObject) : owner(ownerObject), service(nullptr) {}

MirrorReceiverLink::~MirrorReceiverLink() = default;

void MirrorReceiverLink::start()
{
    QLOG_WARN() << "castview: this build has no mirror stream receiver service to start";
}

void MirrorReceiverLink::stop() {}
