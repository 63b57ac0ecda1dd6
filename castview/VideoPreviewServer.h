#ifndef CASTVIEW_VIDEOPREVIEWSERVER_H
#define CASTVIEW_VIDEOPREVIEWSERVER_H

#include "VideoFrame.h"

#include <QList>
#include <mutex>
#include <QObject>

#include <memory>

class VideoPreviewImpl;
class decoderThread;
class MirrorReceiverLink;

// The process-wide centre of castview: created by the first VideoPreview (GUI thread), it
// owns the decoder thread and starts the program's mirror stream receiver service with
// itself as the owner; lives until the process ends. Its threads run until shutdown(),
// which the program calls on its way out.
//
// Threads: getInstance, shutdown, addVideoPreviewImpl, removeVideoPreviewImpl on the GUI thread;
// setSoundDelay on any thread (the audio output's);
// ResetCodec and AVCDecode on the mirror server thread (the bytes are copied before they
// return; AVCDecode blocks while the decode queue is full); RenderFrame on the decoder
// thread. removeVideoPreviewImpl waits for a picture being handed out, so once it returns
// the impl receives no further picture.
class VideoPreviewServer : public QObject
{
    Q_OBJECT

public:
    static VideoPreviewServer* getInstance();
    // Ends the receiver service and then the decoder thread, and returns once both have
    // been joined: after it nothing of castview runs on a thread of its own. The receiver
    // goes first, since it feeds the decoder (and may be waiting for room in its queue).
    // The object stays (a late VideoPreview destructor still finds it); nothing starts
    // again. Does nothing when no preview was ever made.
    static void shutdown();

    // What the cast-back sound path holds right now (sound queued for the output and not yet
    // played by it), in microseconds; 0 when no sound session plays. Pictures are held back
    // by it so that they show about when their sound plays. From any thread.
    static void setSoundDelay(long long microseconds);

    void ResetCodec(unsigned char* data, int length);
    void AVCDecode(unsigned char* data, int length);

    void addVideoPreviewImpl(VideoPreviewImpl* impl);
    void removeVideoPreviewImpl(VideoPreviewImpl* impl);

    void startReceiver();
    void stopReceiver();
    void sendVideoCloseAbnormalMsg();

public slots:
    void RenderFrame(cv::VideoFrame frame);

private:
    explicit VideoPreviewServer(QObject* parent);
    ~VideoPreviewServer() override;

    std::mutex implsMutex;              // the list and every fan-out of a picture
    QList<VideoPreviewImpl*> impls;
    decoderThread* decoder = nullptr;
    std::unique_ptr<MirrorReceiverLink> receiver; // the audio sink and the service handle
};

// The close callback handed to the receiver service: with an owner, tells every preview.
void cb_video_close_abnormal(void* owner, char* peer_ip);

#endif // CASTVIEW_VIDEOPREVIEWSERVER_H
