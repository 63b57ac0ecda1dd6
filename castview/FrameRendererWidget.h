#ifndef CASTVIEW_FRAMERENDERERWIDGET_H
#define CASTVIEW_FRAMERENDERERWIDGET_H

#include "PictureHold.h"

#include <QImage>
#include <mutex>
#include <QWidget>

class QTimer;

namespace cv {

// Paints the latest picture stretched over its whole area (black before the first one).
// A plain, non-native widget that takes no mouse or key events: they go to the widget it
// sits in, as if the picture were not there. While the cast-back sound plays, a received
// picture is held back by what the sound path holds (PictureHold) and shown when due, by a
// timer on the GUI thread; without sound it becomes the latest picture at once.
//
// Threads: receive and targetSize from any thread (receive never waits for a picture to
// fall due); everything else on the GUI thread. The size for conversion is cached at each
// resize, so no other thread reads widget geometry.
class FrameRendererWidget : public QWidget
{
    Q_OBJECT

public:
    explicit FrameRendererWidget(QWidget* parent);

    void receive(const QImage& image);
    QSize targetSize() const;
    QImage currentImage() const;

private slots:
    void releaseDue();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    mutable std::mutex mutex; // the latest picture, and the hand-over from the hold to it
    QImage latest;
    QSize cachedSize;
    PictureHold hold;
    QTimer* releaseTimer;
};

} // namespace cv

#endif // CASTVIEW_FRAMERENDERERWIDGET_H
