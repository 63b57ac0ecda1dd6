#ifndef MIRRORRECEIVERSERVICE_H
#define MIRRORRECEIVERSERVICE_H

// The mirror stream receiver as castview uses it: the RTSP server on TCP 51040 and the
// mirror stream server on TCP 51030, which hands the screen stream to the owner
// (VideoPreviewServer::ResetCodec and AVCDecode) and plays the sound through the audio
// sink. Only the receiver this PC is connected to is served. Exported by the program.
//
// Threads: Init and Start run on the caller's thread (castview's GUI thread); the servers
// then run on their own threads until Stop, which returns after both have ended.

class MirrorAudioHandler;

struct MirrorReceiverService;

// The close callback is not called: nothing reports an abnormal close to the owner.
MirrorReceiverService* MirrorReceiverServiceInit(void* owner, void (*close_callback)(void*, char*),
                                                 MirrorAudioHandler* audio_handler);
int MirrorReceiverServiceStart(MirrorReceiverService* service);
int MirrorReceiverServiceStop(MirrorReceiverService* service);
// Frees the handle; stop the service first.
void MirrorReceiverServiceUnInit(MirrorReceiverService* service);
long MirrorReceiverServiceisRunning(MirrorReceiverService* service);

#endif // MIRRORRECEIVERSERVICE_H
