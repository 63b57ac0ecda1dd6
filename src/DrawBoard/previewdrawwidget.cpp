/*
 * Wraps one drawing surface in a layout without margins and hands it the sender. The local clears
 * touch only the surface, while closeDraw also tells the receiver.
 */
#include "previewdrawwidget.h"

#include "desktop_eventhelper.h"
#include "scribblearea.h"

#include <QBitmap>
#include <QHBoxLayout>
#include <QPixmap>

PreviewDrawWidget::PreviewDrawWidget(QWidget* parent)
    : QWidget(parent)
    , helper(nullptr)
{
    if (objectName().isEmpty())
        setObjectName("PreviewDrawWidget");
    resize(400, 300);
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    widget_draw = new ScribbleArea(this);
    widget_draw->setObjectName("widget_draw");
    horizontalLayout->addWidget(widget_draw);
    setWindowTitle(tr("Form"));
    setCursor(QCursor(QPixmap(":/res/pencil2.png"), 0, 17));
}

void PreviewDrawWidget::setEventHelper(desktop_eventhelper* sender)
{
    // Both this widget and the surface keep the pointer, so they must be set and dropped together.
    helper = sender;
    widget_draw->setEventHelper(sender);
}

void PreviewDrawWidget::hideAndClear()
{
    hide();
    widget_draw->clearImage();
}

void PreviewDrawWidget::clearCanvas()
{
    widget_draw->clearImage();
}

void PreviewDrawWidget::closeDraw()
{
    // The messages need the sender, so it is forgotten only after them; a second call then sends
    // nothing.
    hideAndClear();
    if (helper) {
        helper->clearDraw();
        helper->sendDrawEvent(0);
    }
    helper = nullptr;
    widget_draw->closeDraw();
}

void PreviewDrawWidget::resizeEvent(QResizeEvent* event)
{
    // Strokes drawn for the old size are dropped rather than left in the wrong place.
    widget_draw->clearImage();
    QWidget::resizeEvent(event);
}
