#ifndef CASTVIEW_VIDEOPREVIEWIMPL_H
#define CASTVIEW_VIDEOPREVIEWIMPL_H

#include "FrameConverter.h"
#include "VideoFrame.h"

#include <mutex>
#include <QObject>

#include <atomic>

class QTimer;
class QWidget;
namespace cv {
class FrameRendererWidget;
}

// What stands behind one VideoPreview: the renderer, the ready flag, the wait for the first
// picture and the 10 s loading timer; reports the loading status.
//
// Threads: construction, setReady, the timer and every VideoLoadingStatus emission on the
// GUI thread; playFrame and RenderFrame on the decoder thread (RenderFrame also on the GUI
// thread from setReady); sendVideoCloseAbnormalMsg from any thread. The first picture stops
// the timer and raises status 2 on the GUI thread, through a queued call.
class VideoPreviewImpl : public QObject
{
    Q_OBJECT

public:
    explicit VideoPreviewImpl(QWidget* preview);
    ~VideoPreviewImpl() override;

    void setReady(bool ready);
    bool getReady() const;
    void playFrame(cv::VideoFrame frame);
    void sendVideoCloseAbnormalMsg();

    QWidget* rendererWidget() const;

signals:
    void VideoLoadingStatus(int status);
    void signalRenderFrame(cv::VideoFrame frame);

public slots:
    void RenderFrame(cv::VideoFrame frame);
    void VideoLoadingTimeout();

private:
    void firstPictureArrived(int generation);

    cv::FrameRendererWidget* renderer;
    QTimer* loadingTimer;
    std::atomic_bool ready{true};
    std::atomic_bool waiting{false};
    std::atomic_int waitGeneration{0}; // counts setReady calls
    std::mutex renderMutex; // conversion and hand-over, entered from two threads
    cv::FrameConverter converter;
};

#endif // CASTVIEW_VIDEOPREVIEWIMPL_H
