#ifndef ADDONLINEDEVDIALOG_H
#define ADDONLINEDEVDIALOG_H

#include <QDialog>
#include <QPoint>

class QMovie;

namespace Ui {
class AddOnlineDevDialog;
}

// An add-a-receiver dialog: an entry with a side cell that shows either a busy animation
// or a clear button. Frameless and draggable. Nothing in the program opens it.
//
// Threads: GUI thread only.
class AddOnlineDevDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddOnlineDevDialog(QWidget* parent = nullptr);
    ~AddOnlineDevDialog() override;

    // 1 neither, 2 the busy animation (restarted from its first picture), 3 the clear
    // button; any other value changes nothing.
    void setState(int state);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void on_pushButton_3_clicked();
    void on_pushButton_clicked();

private:
    bool dragging;
    QPoint dragOffset;
    Ui::AddOnlineDevDialog* ui;
    QMovie* seekMovie;
};

#endif // ADDONLINEDEVDIALOG_H
