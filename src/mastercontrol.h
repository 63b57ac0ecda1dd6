#ifndef MASTERCONTROL_H
#define MASTERCONTROL_H

#include <QDialog>
#include <QPoint>

namespace Ui {
class Mastercontrol;
}

// The master-control dialog: the client devices that share the receiver, one row each
// (Masterlistwidget). Frameless and draggable. It starts with one sample row; nothing
// here talks to a receiver.
//
// Threads: GUI thread only.
class Mastercontrol : public QDialog
{
    Q_OBJECT

public:
    explicit Mastercontrol(QWidget* parent = nullptr);
    ~Mastercontrol() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void on_closeBtn_clicked();

private:
    bool dragging;
    QPoint dragOffset;
    Ui::Mastercontrol* ui;
};

#endif // MASTERCONTROL_H
