/*
 * Keeps the one server of the process, which joins the stream receiver, the decoder thread and the
 * previews. Stream data enters through ResetCodec and AVCDecode and goes to the decoder; its
 * pictures come back through RenderFrame, which gives them to the ready impls. implsMutex guards
 * the list of impls, instanceMutex the creation and shutdown.
 */
#include "VideoPreviewServer.h"

#include "MirrorReceiverLink.h"
#include "PictureHold.h"
#include "VideoPreviewImpl.h"
#include "decoderThread.h"

#include "QsLog.h"

namespace {

std::mutex instanceMutex;
VideoPreviewServer* instance = nullptr;

} // namespace

VideoPreviewServer* VideoPreviewServer::getInstance()
{
    // Locked on every call: an unlocked first test would race with the creation.
    std::lock_guard<std::mutex> locker(instanceMutex);
    // The constructor runs under the lock, so nothing it calls on this thread may call
    // getInstance().
    if (!instance)
        instance = new VideoPreviewServer(nullptr);
    return instance;
}

void VideoPreviewServer::shutdown()
{
    std::lock_guard<std::mutex> locker(instanceMutex);
    if (!instance)
        return;
    // The reverse of the start order. The instance itself stays, so a later getInstance() returns
    // it with its threads ended.
    instance->stopReceiver();
    instance->decoder->stopThread();
    QLOG_INFO() << "mirrored-stream preview ended: receiver and decoder threads joined";
}

VideoPreviewServer::VideoPreviewServer(QObject* parent)
    : QObject(parent), receiver(std::make_unique<MirrorReceiverLink>(this))
{
    qRegisterMetaType<cv::VideoFrame>();
    // Set before the receiver starts, as ResetCodec and AVCDecode use the pointer unchecked.
    decoder = new decoderThread(nullptr);
    decoder->startThread();
    connect(decoder, &decoderThread::RenderFrame, this, &VideoPreviewServer::RenderFrame,
            Qt::DirectConnection);
    startReceiver();
}

// Never runs: the server lives until the process ends (its threads end in shutdown()).
VideoPreviewServer::~VideoPreviewServer()
{
    delete decoder;
}

void VideoPreviewServer::setSoundDelay(long long microseconds)
{
    cv::PictureHold::setSoundDelay(std::chrono::microseconds(microseconds));
}

void VideoPreviewServer::ResetCodec(unsigned char* data, int length)
{
    decoder->ResetCodec(data, length);
}

void VideoPreviewServer::AVCDecode(unsigned char* data, int length)
{
    decoder->AVCDecode(data, length);
}

void VideoPreviewServer::addVideoPreviewImpl(VideoPreviewImpl* impl)
{
    std::lock_guard<std::mutex> locker(implsMutex);
    // An impl listed twice would get each picture twice.
    if (impl && !impls.contains(impl))
        impls.append(impl);
}

void VideoPreviewServer::removeVideoPreviewImpl(VideoPreviewImpl* impl)
{
    // Waits for a fan-out in progress: afterwards no picture reaches the impl.
    std::lock_guard<std::mutex> locker(implsMutex);
    impls.removeAll(impl);
}

void VideoPreviewServer::RenderFrame(cv::VideoFrame frame)
{
    // Held through the playFrame calls, conversion included, so an impl must not add or remove
    // itself from there.
    std::lock_guard<std::mutex> locker(implsMutex);
    for (VideoPreviewImpl* impl : qAsConst(impls))
        if (impl->getReady())
            impl->playFrame(frame);
}

void VideoPreviewServer::startReceiver()
{
    receiver->start();
}

void VideoPreviewServer::stopReceiver()
{
    receiver->stop();
}

void VideoPreviewServer::sendVideoCloseAbnormalMsg()
{
    std::lock_guard<std::mutex> locker(implsMutex);
    // Impls that are not ready are told too; each call only queues its status.
    for (VideoPreviewImpl* impl : qAsConst(impls))
        impl->sendVideoCloseAbnormalMsg();
}

// owner must be the server's own pointer, since the cast checks nothing.
void cb_video_close_abnormal(void* owner, char*)
{
    if (owner)
        static_cast<VideoPreviewServer*>(owner)->sendVideoCloseAbnormalMsg();
}
