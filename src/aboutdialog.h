#ifndef ABOUTDIALOG_H
#define ABOUTDIALOG_H

#include <QDialog>
#include <QPoint>

class DialogPublic;
class QGraphicsDropShadowEffect;

namespace Ui {
class Aboutdialog;
}

// The about box: logo, product name, version and a check-for-update button that only
// says this is the latest version (no network). Frameless with a soft shadow, draggable,
// sized once from the primary screen's width. Where the desktop does not composite there is
// no shadow: the window is the panel inside a thin border (CompositingWatch). Closing hides
// it; the owner shows the same instance again.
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

    // With the shadow the window is the scale's size; without it 18 pixels narrower and lower.
    void setShadowShown(bool shown);
    bool isShadowShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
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
    QGraphicsDropShadowEffect* shadow;
};

#endif // ABOUTDIALOG_H
