#ifndef MYLINEEDIT_H
#define MYLINEEDIT_H

#include <QLineEdit>

// A line edit that reports its focus changes (the address entries open and close their
// history popup on them) and turns Backspace, Delete and Return into the receiver's key
// codes (the mirrored-stream preview forwards them to the receiver).
//
// Threads: GUI thread only.
class MyLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit MyLineEdit(QWidget* parent = nullptr);

signals:
    // true when the edit gains the focus, false when it loses it; emitted before the edit
    // handles the change itself, so a receiver sees the text of that moment.
    void focusChangeSignal(bool focused);
    // A receiver key code: 67 for Backspace and Delete, 66 for Return.
    void keyPressSignal(int code);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

#endif // MYLINEEDIT_H
