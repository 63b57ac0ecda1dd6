#ifndef GROUPDIALOG_H
#define GROUPDIALOG_H

#include <QDialog>
#include <QPoint>

namespace Ui {
class GroupDialog;
}

// The screen-group dialog: a heading, an add-device button without an action and an
// empty device list. Frameless and draggable; closing hides it.
//
// Threads: GUI thread only.
class GroupDialog : public QDialog
{
    Q_OBJECT

public:
    explicit GroupDialog(QWidget* parent = nullptr);
    ~GroupDialog() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void on_closeBtn_clicked();

private:
    bool dragging;
    QPoint dragOffset;
    Ui::GroupDialog* ui;
};

#endif // GROUPDIALOG_H
