#ifndef ABOUTDIALOG_H
#define ABOUTDIALOG_H

#include <QDialog>
#include <QPoint>

class DialogPublic;

namespace Ui {
class Aboutdialog;
}

// The about box: logo, product name, version and a check-for-update button that only
// says this is the latest version (no network). Frameless with a soft shadow, draggable,
// sized once from the primary screen's width. Closing hides it; the owner shows the same
// instance again.
//
// Threads: GUI thread only.
class Aboutdialog : public QDialog
{
    Q_OBJECT

public:
    // The box's size and the factor its fonts are scaled by, for a screen width: 380 x 410
    // up to a 1928-pixel screen, then growing with 0.197 of the width.
    struct Scale
    {
        int width;
        int height;
        float factor;
    };
    static Scale scaleForScreenWidth(int screenWidth);

    explicit Aboutdialog(QWidget* parent = nullptr);
    ~Aboutdialog() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void on_btn_about_close_clicked();
    void on_updateButton_clicked();

private:
    bool dragging;
    QPoint dragOffset;
    Ui::Aboutdialog* ui;
    DialogPublic* messageDialog;
};

#endif // ABOUTDIALOG_H
