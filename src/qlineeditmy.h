#ifndef QLINEEDITMY_H
#define QLINEEDITMY_H

#include <QLineEdit>

// The invisible edit of the screenshot preview: it collects typed text and turns
// Backspace and Delete into the receiver's key 67 and Return into 66, visible or not.
//
// GUI thread only.
class QLineEditmy : public QLineEdit
{
    Q_OBJECT

public:
    explicit QLineEditmy(QWidget* parent);

signals:
    void keyEvent(int code);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

#endif // QLINEEDITMY_H
