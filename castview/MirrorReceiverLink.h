#ifndef CASTVIEW_MIRRORRECEIVERLINK_H
#define CASTVIEW_MIRRORRECEIVERLINK_H

// castview's one contact with the program's mirror stream receiver service: holds the audio
// sink that plays the mirrored sound and the service handle, and starts the service with the
// preview server as the owner to which its de-framer hands the stream.
//
// Threads: the GUI thread.
class MirrorReceiverLink
{
public:
    explicit MirrorReceiverLink(void* owner);
    ~MirrorReceiverLink();
    MirrorReceiverLink(const MirrorReceiverLink&) = delete;
    MirrorReceiverLink& operator=(const MirrorReceiverLink&) = delete;

    void start();
    void stop();

private:
    struct Service;
    void* owner;
    Service* service;
};

#endif // CASTVIEW_MIRRORRECEIVERLINK_H
