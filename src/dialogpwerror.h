#ifndef DIALOGPWERROR_H
#define DIALOGPWERROR_H

#include <QDialog>

namespace Ui {
class Dialogpwerror;
}

// Tells the user that the typed pincode or address is wrong or that the receiver cannot be
// reached on this network, with one button to try again. The button closes the dialog and
// then emits signalIPError, on which the entry fields take the focus back.
//
// Threads: GUI thread only.
class Dialogpwerror : public QDialog
{
    Q_OBJECT

public:
    explicit Dialogpwerror(QWidget* parent = nullptr);
    ~Dialogpwerror() override;

signals:
    // The user chose to enter again; the dialog is already closed.
    void signalIPError();

private slots:
    void on_pushButton_clicked();

private:
    Ui::Dialogpwerror* ui;
};

#endif // DIALOGPWERROR_H
