#ifndef PREVIEWDRAWWIDGET_H
#define PREVIEWDRAWWIDGET_H

#include <QWidget>

class QHBoxLayout;
class ScribbleArea;
class desktop_eventhelper;

// The annotation overlay of a preview window: a transparent child lying over the picture,
// holding one drawing surface whose strokes go to the receiver through the preview's
// sender. The owner shows it when drawing is turned on.
//
// GUI thread only. The sender is not owned.
class PreviewDrawWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewDrawWidget(QWidget* parent);

    void setEventHelper(desktop_eventhelper* helper);
    // Hides the overlay and clears the local drawing (nothing is sent).
    void hideAndClear();
    void clearCanvas();
    // The close of a stopping preview: hide and clear, "CLEAR" and "DRAW" 0 to the
    // receiver, then forget the sender.
    void closeDraw();
    ScribbleArea* surface() const { return widget_draw; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QHBoxLayout* horizontalLayout;
    ScribbleArea* widget_draw;
    desktop_eventhelper* helper;
};

#endif // PREVIEWDRAWWIDGET_H
