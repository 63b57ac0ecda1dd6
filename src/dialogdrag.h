#ifndef DIALOGDRAG_H
#define DIALOGDRAG_H

#include <QPoint>

class QMouseEvent;
class QWidget;

// Dragging of the frameless dialogs: a left-button press starts a drag (and nothing ends
// it), a move with any button held moves the window by the pointer. Each dialog keeps its
// own `dragging` flag and offset and calls these from its mouse handlers.
// GUI thread only.
void dialogDragPress(QWidget* window, QMouseEvent* event, bool& dragging, QPoint& dragOffset);
void dialogDragMove(QWidget* window, QMouseEvent* event, bool dragging, const QPoint& dragOffset);

#endif // DIALOGDRAG_H
