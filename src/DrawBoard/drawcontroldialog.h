#ifndef DRAWCONTROLDIALOG_H
#define DRAWCONTROLDIALOG_H

#include <QColor>
#include <QDialog>
#include <QList>
#include <QPoint>

class QLabel;
class QPushButton;
class QSlider;

// The floating palette of the full-screen annotation window: pen width, pen or mouse
// tool, clear, ten colours, and the button that puts the annotation away. It shows and
// hides its parent (the annotation window) for the tools. Draggable with the left button.
//
// GUI thread only.
class DrawControlDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DrawControlDialog(QWidget* parent);

    QPushButton* buttonNamed(const QString& name) const;
    QLabel* color_current;
    QLabel* label_slider;
    QSlider* horizontalSlider;

signals:
    void SignalClear();
    void SignalColor(QColor color);
    void SignalValue(int value);
    void SignalClose();

private slots:
    void onColorClicked();
    void on_horizontalSlider_valueChanged(int value);
    void on_btn_mouse_clicked();
    void on_btn_pen_clicked();
    void on_btn_clear_clicked();
    void on_btn_hide_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void plainToolLooks();

    QWidget* parentWindow;
    QList<QColor> colors;
    QPoint dragOffset;
    bool dragging;
    int width_;
    int height_;
    QPushButton* btn_mouse;
    QPushButton* btn_pen;
};

#endif // DRAWCONTROLDIALOG_H
