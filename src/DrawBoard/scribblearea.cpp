/*
 * Turns left-button strokes into a path painted on an image, which paintEvent copies to the
 * widget. Press starts a new path, each move adds a curve and release adds the closing line and
 * starts the clear timer. When a sender is set, the same events are passed on to it.
 */
#include "scribblearea.h"

#include "desktop_eventhelper.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {

const int kClearAfterMs = 2000;
const int kCanvasSpare = 128;

} // namespace

ScribbleArea::ScribbleArea(QWidget* parent)
    : QWidget(parent)
    , helper(nullptr)
    , scribbling(false)
    , penWidth(3)
    , penColor(255, 0, 0, 255)
    , clearTimer(new QTimer(this))
    , path(nullptr)
{
    setAttribute(Qt::WA_StaticContents);
    clearTimer->setObjectName("clearTimer");
    connect(clearTimer, &QTimer::timeout, this, &ScribbleArea::clearImage);
}

ScribbleArea::~ScribbleArea()
{
    delete path;
}

void ScribbleArea::setEventHelper(desktop_eventhelper* sender)
{
    helper = sender;
}

void ScribbleArea::setPenColor(QColor color)
{
    penColor = color;
}

void ScribbleArea::setPenWidth(int width)
{
    penWidth = width;
}

void ScribbleArea::clearImage()
{
    // Before the first resize the image is null, and both the conversion and the fill then do
    // nothing.
    image = image.convertToFormat(QImage::Format_ARGB32);
    image.fill(blankValue());
    repaint();
}

void ScribbleArea::closeDraw()
{
    clearImage();
    helper = nullptr;
}

void ScribbleArea::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    lastPoint = event->pos();
    scribbling = true;
    delete path;
    // Each stroke has its own path, so it never joins up with the previous one.
    path = new QPainterPath(QPointF(lastPoint));
    if (helper) {
        // The style goes out ahead of the press, so that it is known before the stroke's first
        // point.
        helper->sendPenStyleEvent(int(penColor.rgba()), penWidth);
        helper->sendPaintPressEvent(this, event);
    }
    // Without this a timeout left from the last stroke would wipe the new one halfway.
    if (clearTimer->isActive())
        clearTimer->stop();
}

void ScribbleArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !scribbling)
        return;
    drawLineTo(event->pos());
    if (helper)
        helper->sendPaintMoveEvent(this, event);
}

void ScribbleArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !scribbling)
        return;
    // Cleared before the draw, because drawLineTo then ends the path with a straight line to the
    // pointer instead of a curve to a midpoint.
    scribbling = false;
    drawLineTo(event->pos());
    if (helper)
        helper->sendPaintReleaseEvent(this, event);
    clearTimer->start(kClearAfterMs);
}

void ScribbleArea::drawLineTo(const QPoint& endPoint)
{
    if (!path)
        path = new QPainterPath(QPointF(lastPoint));
    QPainter painter(&image);
    painter.setPen(QPen(QBrush(penColor), penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Read before the path grows: this is where the previous segment ended, usually a midpoint and
    // not lastPoint.
    const QPoint start = path->currentPosition().toPoint();
    // Halves round upward, as the midpoint of two pixels should.
    auto mid = [](int a, int b) { return int(std::floor((a + b) / 2.0 + 0.5)); };
    // From x = 10 to x = 13 the middle is floor(11.5 + 0.5) = 12.
    const QPoint middle(mid(endPoint.x(), lastPoint.x()), mid(endPoint.y(), lastPoint.y()));
    if (scribbling) {
        if (endPoint != lastPoint)
            path->quadTo(QPointF(lastPoint), QPointF(middle));
    } else {
        path->lineTo(QPointF(endPoint));
    }
    painter.drawPath(*path);
    // Margin for the pen's thickness: a width of 3 gives 1 + 2 = 3 pixels on each side.
    const int r = penWidth / 2 + 2;
    const QRect dirty = QRect(start, lastPoint).normalized().united(QRect(start, middle).normalized());
    update(dirty.adjusted(-r, -r, r, r));
    lastPoint = endPoint;
}

void ScribbleArea::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    painter.drawImage(dirty, image, dirty);
}

void ScribbleArea::resizeEvent(QResizeEvent* event)
{
    // The canvas only grows, with room to spare so that small enlargements need no new image. A
    // first width of 400 gives 528; 500 then keeps it, and 600 gives 728.
    if (width() > image.width() || height() > image.height()) {
        const int w = qMax(width() + kCanvasSpare, image.width());
        const int h = qMax(height() + kCanvasSpare, image.height());
        QImage grown(QSize(w, h), QImage::Format_ARGB32);
        grown.fill(blankValue());
        QPainter painter(&grown);
        // Copies the old pixels with their alpha instead of blending them over the blank fill.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(0, 0), image);
        painter.end();
        image = grown;
        update();
    }
    QWidget::resizeEvent(event);
}
