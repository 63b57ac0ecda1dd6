#include "mylineedit.h"

#include <QDebug>
#include <QKeyEvent>

namespace {

// The receiver's codes for the two keys it needs from a hidden text input.
const int kReceiverKeyDelete = 67;
const int kReceiverKeyEnter = 66;

} // namespace

MyLineEdit::MyLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

void MyLineEdit::focusInEvent(QFocusEvent* event)
{
    emit focusChangeSignal(true);
    QLineEdit::focusInEvent(event);
}

void MyLineEdit::focusOutEvent(QFocusEvent* event)
{
    emit focusChangeSignal(false);
    QLineEdit::focusOutEvent(event);
}

void MyLineEdit::keyPressEvent(QKeyEvent* event)
{
    // The edit's own handling first, so its text changes as usual.
    QLineEdit::keyPressEvent(event);
    if (!isVisible())
        return;
    // The key would spell out what the user types (a pincode, text for the receiver): the
    // trace line carries no key.
    qDebug() << "the view is visiable";
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        emit keyPressSignal(kReceiverKeyDelete);
        break;
    case Qt::Key_Return:
        // The keypad's Enter is Qt::Key_Enter: the receiver gets nothing for it.
        emit keyPressSignal(kReceiverKeyEnter);
        break;
    default:
        break;
    }
}
