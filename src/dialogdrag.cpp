/*
 * Drags a window by its body, with the drag state held in the caller's variables between press and
 * move.
 */
#include "dialogdrag.h"

#include <QMouseEvent>
#include <QWidget>

void dialogDragPress(QWidget* window, QMouseEvent* event, bool& dragging, QPoint& dragOffset)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    dragOffset = event->globalPos() - window->pos();
    event->accept();
}

void dialogDragMove(QWidget* window, QMouseEvent* event, bool dragging, const QPoint& dragOffset)
{
    // A flag left set after the release moves nothing.
    if (!dragging || event->buttons() == Qt::NoButton)
        return;
    window->move(event->globalPos() - dragOffset);
    event->accept();
}
