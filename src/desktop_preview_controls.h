#ifndef DESKTOP_PREVIEW_CONTROLS_H
#define DESKTOP_PREVIEW_CONTROLS_H

#include <QObject>
#include <QPoint>

#include <functional>

class DialogPublic;
class PreviewDrawWidget;
class QMouseEvent;
class QPropertyAnimation;
class QPushButton;
class QWidget;
class desktop_eventhelper;
class desktop_preview_toolbar;

// What both preview windows lay over the receiver's picture and how the user's input on it
// goes back: the resize button, the side arrow with the sliding toolbar, the drawing
// overlay and the message dialog; the toolbar's hints, touches, keys and typed text become
// the preview sender's commands. While the receiver only lets this PC watch (draw mode 1)
// nothing of the user's leaves; only the closing commands of the drawing do.
//
// The window owns this object and the sender; the window's slots of the same names call in
// here. Touches are scaled to the receiver's screen against the window's size.
//
// GUI thread only.
class desktop_preview_controls : public QObject
{
    Q_OBJECT

public:
    // window: the preview window, parent of every control; its slots toggleFullscreen,
    // showToolBar, onMenuClicked and showRightMenu take the controls' signals.
    // disabledText: the window's own wording of "Server has disabled this feature!"
    // (translated in the window's context).
    desktop_preview_controls(QWidget* window, std::function<QString()> disabledText);
    ~desktop_preview_controls() override;

    // The sender of the window's current preview, or nullptr; not owned.
    void setEventHelper(desktop_eventhelper* helper);
    // Lays the controls out over a window of this size.
    void layout(int width, int height);
    void setResizeButtonStyle(const char* styleSheet);

    void showToolBar();
    void hideToolBar();
    void showRightMenu();
    void hideRightMenu();
    void onMenuClicked(int hint);

    void touchPress(QMouseEvent* event);
    void touchRelease(QMouseEvent* event);
    void touchMove(QMouseEvent* event);
    void sendKey(int keycode);
    void sendText(const QString& text);

    void setTouchAllowed(int allowed);
    void checkDrawPermission();
    void setDrawMode(int mode);
    // The drawing's close at the preview's stop: "CLEAR" and "DRAW" 0, in watch-only mode too.
    void closeDraw();
    bool userInputAllowed() const;

    desktop_preview_toolbar* toolBar() const { return bar; }
    QPushButton* sideButton() const { return side; }
    QPushButton* resizeButton() const { return resize; }

private:
    void showMessage(const QString& text);

    QWidget* window;
    std::function<QString()> disabledText;
    desktop_eventhelper* helper = nullptr;
    PreviewDrawWidget* drawWidget;
    QPushButton* resize;
    QPushButton* side;
    desktop_preview_toolbar* bar;
    QPropertyAnimation* showAnimation;
    QPropertyAnimation* hideAnimation;
    QPoint hiddenPos;
    QPoint shownPos;
    bool touchAllowed = true;
    DialogPublic* messageDialog = nullptr;
};

#endif // DESKTOP_PREVIEW_CONTROLS_H
