#ifndef BUTTONEDIT_H
#define BUTTONEDIT_H

#include <QLineEdit>

class QPushButton;

// A line edit with a clear button inside its right end; the text never runs under the
// button. Nothing in the program creates one.
//
// Threads: GUI thread only.
class ButtonEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit ButtonEdit(QWidget* parent = nullptr);

    // Sizes the button to its text in the edit's font instead of to its icon.
    void fitButtonToText();

signals:
    void buttonClicked(bool);

private slots:
    void LineEditclear();

private:
    QPushButton* clearButton;
};

#endif // BUTTONEDIT_H
