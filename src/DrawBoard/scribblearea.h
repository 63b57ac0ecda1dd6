#ifndef SCRIBBLEAREA_H
#define SCRIBBLEAREA_H

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

class desktop_eventhelper;
class QPainterPath;
class QTimer;

// The drawing surface of the annotation overlays: left-button strokes become smoothed
// paths (quadratic curves through the midpoints of the pointer positions) on a canvas
// image, and, when a sender is set, go to the receiver as "PEN_STYLE" and "PAINT_MSG".
// The canvas clears itself 2000 ms after the last stroke (and every 2000 ms after that,
// until the next press). The blank canvas is black with alpha 1, so what lies below shows.
//
// GUI thread only. The sender is not owned.
class ScribbleArea : public QWidget
{
    Q_OBJECT

public:
    explicit ScribbleArea(QWidget* parent = nullptr);
    ~ScribbleArea() override;

    void setEventHelper(desktop_eventhelper* helper);
    void setPenColor(QColor color);
    void setPenWidth(int width);
    int penWidthValue() const { return penWidth; }
    QColor penColorValue() const { return penColor; }
    const QImage& canvas() const { return image; }
    void closeDraw();

    static QRgb blankValue() { return qRgba(0, 0, 0, 1); }

public slots:
    void clearImage();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawLineTo(const QPoint& endPoint);

    desktop_eventhelper* helper;
    bool scribbling;
    int penWidth;
    QColor penColor;
    QImage image;
    QPoint lastPoint;
    QTimer* clearTimer;
    QPainterPath* path;
};

#endif // SCRIBBLEAREA_H
