// Binds the de-framer to its owner in the program: castview's VideoPreviewServer, whose
// ResetCodec and AVCDecode copy the bytes before they return; and tells the preview server
// what the audio output holds, so that it shows each picture about when its sound plays.
// Linked only into programs that carry castview; installed before main runs, so every
// de-framer and audio output made by the receiver service reaches the preview server.
#include "audiooutput.h"
#include "mirror_video_handler.h"

#include "VideoPreviewServer.h"

namespace {

void resetCodec(void* owner, unsigned char* data, int length)
{
    static_cast<VideoPreviewServer*>(owner)->ResetCodec(data, length);
}

void avcDecode(void* owner, unsigned char* data, int length)
{
    static_cast<VideoPreviewServer*>(owner)->AVCDecode(data, length);
}

const mirror_video_owner_ops kPreviewServerOps = {resetCodec, avcDecode};

struct InstallOwnerOps {
    InstallOwnerOps()
    {
        mirror_video_handler_set_default_ops(&kPreviewServerOps);
        MirrorAudio::AudioOutput::setHeldSoundListener(&VideoPreviewServer::setSoundDelay);
    }
} installOwnerOps;

} // namespace
