#ifndef CONNECTINGDIALOG_H
#define CONNECTINGDIALOG_H

#include <QDialog>

namespace Ui {
class ConnectingDialog;
}

// Reconnect progress with an attempt counter (at most 20) and a cancel button. Nothing in
// the program opens it.
//
// Threads: GUI thread only; addAttempt runs the dialog modally when it is hidden, so it
// returns only when the dialog closes.
class ConnectingDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConnectingDialog(QWidget* parent = nullptr);
    ~ConnectingDialog() override;

    // Counts one more attempt and shows it; past the 20th the dialog closes and counting
    // starts again.
    void addAttempt();
    void stopReconnect();
    void setReconnecting(bool value);
    bool isReconnecting() const;

private slots:
    void on_btn_ok_clicked();

private:
    Ui::ConnectingDialog* ui;
    int reconnectCount;
    bool reconnecting;
};

#endif // CONNECTINGDIALOG_H
