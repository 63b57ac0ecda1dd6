#ifndef GROUPMIRROR_H
#define GROUPMIRROR_H

#include <QWidget>

namespace Ui {
class GroupMirror;
}

// One device row of a screen group: name, address and a delete button without an action.
// Nothing in the program creates one.
//
// Threads: GUI thread only.
class GroupMirror : public QWidget
{
    Q_OBJECT

public:
    explicit GroupMirror(QWidget* parent = nullptr);
    ~GroupMirror() override;

private:
    Ui::GroupMirror* ui;
};

#endif // GROUPMIRROR_H
