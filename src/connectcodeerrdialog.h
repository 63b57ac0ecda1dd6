#ifndef CONNECTCODEERRDIALOG_H
#define CONNECTCODEERRDIALOG_H

#include <QDialog>

namespace Ui {
class ConnectcodeerrDialog;
}

// A wrong-code notice: title, error picture, message and a button, none of them with an
// action. Nothing in the program opens it.
//
// Threads: GUI thread only.
class ConnectcodeerrDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConnectcodeerrDialog(QWidget* parent = nullptr);
    ~ConnectcodeerrDialog() override;

private:
    Ui::ConnectcodeerrDialog* ui;
};

#endif // CONNECTCODEERRDIALOG_H
