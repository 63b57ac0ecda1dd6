/*
 * Lets the line edit handle each key press first and only then emits the matching code, so a
 * directly connected slot already sees the edited text.
 */
#include "qlineeditmy.h"

#include <QDebug>
#include <QKeyEvent>

QLineEditmy::QLineEditmy(QWidget* parent)
    : QLineEdit(parent)
{
}

void QLineEditmy::keyPressEvent(QKeyEvent* event)
{
    QLineEdit::keyPressEvent(event);
    qDebug() << "keyPressEvent " << event->key();
    switch (event->key()) {
    case Qt::Key_Backspace:
        qDebug() << "keyPressEvent Backspace";
        emit keyEvent(67);
        break;
    case Qt::Key_Return:
        emit keyEvent(66);
        break;
    case Qt::Key_Delete:
        emit keyEvent(67);
        break;
    default:
        break;
    }
}
