#ifndef CUSTOMMESSAGEBOX_H
#define CUSTOMMESSAGEBOX_H

#include <QDialog>

namespace Ui {
class CustomMessageBox;
}

// An allow-or-deny prompt: accepted by Allow, rejected by Deny. Nothing in the program
// opens it.
//
// Threads: GUI thread only.
class CustomMessageBox : public QDialog
{
    Q_OBJECT

public:
    explicit CustomMessageBox(QWidget* parent = nullptr);
    ~CustomMessageBox() override;

    // The prompt's text, shown as plain text.
    void setContent(const QString& text);

private slots:
    void on_btnAllow_clicked();
    void on_btnDeny_clicked();

private:
    Ui::CustomMessageBox* ui;
};

#endif // CUSTOMMESSAGEBOX_H
