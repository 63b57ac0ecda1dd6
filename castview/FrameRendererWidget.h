#ifndef CASTVIEW_FRAMERENDERERWIDGET_H
#define CASTVIEW_FRAMERENDERERWIDGET_H

#include <QImage>
#include <mutex>
#include <QWidget>

namespace cv {

// Paints the latest picture stretched over its whole area (black before the first one).
// A plain, non-native widget that takes no mouse or key events: they go to the widget it
// sits in, as if the picture were not there.
//
// Threads: receive and targetSize from any thread; everything else on the GUI thread. The
// size for conversion is cached at each resize, so no other thread reads widget geometry.
class FrameRendererWidget : public QWidget
{
    Q_OBJECT

public:
    explicit FrameRendererWidget(QWidget* parent);

    void receive(const QImage& image);
    QSize targetSize() const;
    QImage currentImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    mutable std::mutex mutex;
    QImage latest;
    QSize cachedSize;
};

} // namespace cv

#endif // CASTVIEW_FRAMERENDERERWIDGET_H
