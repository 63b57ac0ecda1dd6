#ifndef CASTVIEW_VIDEOPREVIEW_H
#define CASTVIEW_VIDEOPREVIEW_H

#include <QWidget>

class VideoPreviewImpl;

// The widget that shows the mirrored screen. The first one of the process starts the
// preview server (and with it the decoder thread and the mirror stream receiver). Mouse and
// key events pass through the picture to this widget and its parents.
//
// Threads: everything on the GUI thread; VideoLoadingStatus is always emitted there.
class VideoPreview : public QWidget
{
    Q_OBJECT

public:
    enum LoadingStatus {
        VIDEO_LOADING_TIMEOUT = 0,
        VIDEO_LOADING = 1,
        VIDEO_FIRST_FRAME = 2,
        VIDEO_STOPPED = 3,
        VIDEO_CLOSED_ABNORMALLY = 4,
    };

    explicit VideoPreview(QWidget* parent);
    ~VideoPreview() override;

    void setReady(bool ready);
    // The mirrored sound always plays: kept for the program's interface, changes nothing.
    void setAudioEnable(bool enable);
    VideoPreviewImpl* getD() const;

signals:
    void VideoLoadingStatus(int status);

public slots:
    void SLOT_VideoLoadingStatus(int status);

private:
    VideoPreviewImpl* d;
};

#endif // CASTVIEW_VIDEOPREVIEW_H
