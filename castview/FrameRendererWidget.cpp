#include "FrameRendererWidget.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>

namespace cv {

namespace {

// While pictures are held, how long at most until the hold is looked at again: a figure that
// fell (the sound session ended) releases them within this, not at their old due time.
const std::chrono::milliseconds kRecheck{20};

} // namespace

FrameRendererWidget::FrameRendererWidget(QWidget* parent)
    : QWidget(parent), cachedSize(size()), releaseTimer(new QTimer(this))
{
    releaseTimer->setSingleShot(true);
    releaseTimer->setTimerType(Qt::PreciseTimer);
    connect(releaseTimer, &QTimer::timeout, this, &FrameRendererWidget::releaseDue);
    setObjectName(QStringLiteral("castviewRenderer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void FrameRendererWidget::receive(const QImage& image)
{
    if (image.isNull())
        return;
    const std::chrono::microseconds delay = PictureHold::soundDelay();
    {
        // Under the lock, so that a picture the GUI thread takes from the hold cannot land
        // after a newer one shown at once.
        std::lock_guard<std::mutex> locker(mutex);
        if (delay.count() == 0 && hold.empty()) {
            latest = image;
            QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
            return;
        }
        hold.push(image, PictureHold::Clock::now(), delay);
    }
    QMetaObject::invokeMethod(this, "releaseDue", Qt::QueuedConnection);
}

void FrameRendererWidget::releaseDue()
{
    const std::chrono::microseconds current = PictureHold::soundDelay();
    bool shown = false;
    {
        std::lock_guard<std::mutex> locker(mutex);
        const QImage due = hold.takeDue(PictureHold::Clock::now(), current);
        if (!due.isNull()) {
            latest = due;
            shown = true;
        }
    }
    if (shown)
        update();
    PictureHold::Clock::time_point next;
    if (!hold.nextDue(current, &next))
        return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - PictureHold::Clock::now());
    releaseTimer->start(std::clamp(wait, std::chrono::milliseconds(0), kRecheck));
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
