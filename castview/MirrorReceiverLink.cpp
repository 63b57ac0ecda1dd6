#include "MirrorReceiverLink.h"

#include "VideoPreviewServer.h"
#include "audiocallbacks.h"
#include "mirrorreceiverservice.h"

// The audio sink and the service handle; the sink lives as long as the link, which the
// preview server keeps until the process ends.
struct MirrorReceiverLink::Service
{
    MirrorAudio::AudioCallbacks audioSink{nullptr};
    MirrorReceiverService* handle = nullptr;
};

MirrorReceiverLink::MirrorReceiverLink(void* ownerObject) : owner(ownerObject), service(new Service) {}

MirrorReceiverLink::~MirrorReceiverLink()
{
    stop();
    delete service;
}

void MirrorReceiverLink::start()
{
    if (service->handle)
        return;
    // Failures are logged by the service; the previews then only ever time out.
    service->handle = MirrorReceiverServiceInit(owner, cb_video_close_abnormal, &service->audioSink);
    MirrorReceiverServiceStart(service->handle);
}

void MirrorReceiverLink::stop()
{
    if (!service->handle)
        return;
    MirrorReceiverServiceStop(service->handle);
    MirrorReceiverServiceUnInit(service->handle);
    service->handle = nullptr;
}
