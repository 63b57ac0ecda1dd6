#include "FrameRendererWidget.h"

#include <QPainter>
#include <QResizeEvent>

namespace cv {

FrameRendererWidget::FrameRendererWidget(QWidget* parent) : QWidget(parent), cachedSize(size())
{
    setObjectName(QStringLiteral("castviewRenderer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void FrameRendererWidget::receive(const QImage& image)
{
    if (image.isNull())
        return;
    {
        std::lock_guard<std::mutex> locker(mutex);
        latest = image;
    }
    QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

QSize FrameRendererWidget::targetSize() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return cachedSize;
}

QImage FrameRendererWidget::currentImage() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return latest;
}

void FrameRendererWidget::paintEvent(QPaintEvent*)
{
    const QImage image = currentImage();
    QPainter painter(this);
    if (image.isNull())
        painter.fillRect(rect(), Qt::black);
    else if (image.size() == size())
        painter.drawImage(0, 0, image);
    else
        painter.drawImage(rect(), image);
}

void FrameRendererWidget::resizeEvent(QResizeEvent* event)
{
    std::lock_guard<std::mutex> locker(mutex);
    cachedSize = event->size();
}

} // namespace cv
