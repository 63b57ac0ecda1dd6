/*
 * Passes pictures on to the renderer and runs the wait for the first one. playFrame reaches
 * RenderFrame through a signal; RenderFrame converts the picture and hands over the image.
 * setReady opens or ends a wait, and the first picture or the timer reports how it went.
 */
#include "VideoPreviewImpl.h"

#include "FrameRendererWidget.h"
#include "VideoPreview.h"

#include "QsLog.h"

#include <QThread>
#include <QTimer>

VideoPreviewImpl::VideoPreviewImpl(QWidget* preview)
    : QObject(nullptr), renderer(new cv::FrameRendererWidget(preview)), loadingTimer(new QTimer)
{
    loadingTimer->setSingleShot(true);
    connect(loadingTimer, &QTimer::timeout, this, &VideoPreviewImpl::VideoLoadingTimeout);
    // Direct, so playFrame returns only after the picture is converted and handed over, on the
    // caller's thread.
    connect(this, &VideoPreviewImpl::signalRenderFrame, this, &VideoPreviewImpl::RenderFrame,
            Qt::DirectConnection);
}

VideoPreviewImpl::~VideoPreviewImpl()
{
    delete loadingTimer;
}

QWidget* VideoPreviewImpl::rendererWidget() const
{
    return renderer;
}

void VideoPreviewImpl::setReady(bool isReady)
{
    ready = isReady;
    ++waitGeneration;
    RenderFrame(cv::VideoFrame()); // a still waiting preview reports status 2 here
    // Set only after the empty frame above: set earlier, that call would end the new wait at once
    // with status 2.
    waiting = isReady;
    loadingTimer->stop();
    if (isReady) {
        emit VideoLoadingStatus(VideoPreview::VIDEO_LOADING);
        loadingTimer->start(10000);
    } else {
        emit VideoLoadingStatus(VideoPreview::VIDEO_STOPPED);
    }
}

bool VideoPreviewImpl::getReady() const
{
    return ready;
}

void VideoPreviewImpl::playFrame(cv::VideoFrame frame)
{
    emit signalRenderFrame(frame);
}

void VideoPreviewImpl::sendVideoCloseAbnormalMsg()
{
    QMetaObject::invokeMethod(
        this, [this] { emit VideoLoadingStatus(VideoPreview::VIDEO_CLOSED_ABNORMALLY); },
        Qt::QueuedConnection);
}

void VideoPreviewImpl::RenderFrame(cv::VideoFrame frame)
{
    if (waiting) {
        const int generation = waitGeneration;
        // Direct on the GUI thread: queued, setReady's call would carry the new generation and end
        // the wait that starts just after it.
        if (QThread::currentThread() == thread())
            firstPictureArrived(generation);
        else
            QMetaObject::invokeMethod(
                this, [this, generation] { firstPictureArrived(generation); }, Qt::QueuedConnection);
    }
    // setReady's empty frame stops here and leaves the renderer's picture alone.
    if (!frame.isValid())
        return;
    std::lock_guard<std::mutex> locker(renderMutex);
    const QImage image = converter.toImage(frame, renderer->targetSize());
    if (!image.isNull())
        renderer->receive(image);
}

void VideoPreviewImpl::firstPictureArrived(int generation)
{
    // Several pictures may have asked before the first request ran: only one reports; and a
    // request from before a later setReady belongs to a wait that has ended.
    if (generation != waitGeneration || !waiting.exchange(false))
        return;
    loadingTimer->stop();
    emit VideoLoadingStatus(VideoPreview::VIDEO_FIRST_FRAME);
}

void VideoPreviewImpl::VideoLoadingTimeout()
{
    // waiting stays set, so a picture that comes after the 10 s still reports VIDEO_FIRST_FRAME.
    QLOG_ERROR() << "Video Loading Timeout.";
    emit VideoLoadingStatus(VideoPreview::VIDEO_LOADING_TIMEOUT);
}
