#ifndef COMPOSITINGWATCH_H
#define COMPOSITINGWATCH_H

#include <QObject>

class QSocketNotifier;
class QWidget;
struct xcb_connection_t;

// Whether the desktop blends translucent windows with what lies behind them, and when that
// changes. The windows drawn with a see-through shadow margin ask it: where nothing
// composites, see-through pixels show black on the screen, so there they draw themselves as
// an opaque window with a thin border instead.
//
// On X11 a compositing manager announces itself by owning the selection
// _NET_WM_CM_S<screen>; a connection of this object's own follows that owner through
// XFixes selection events, so a compositor started or stopped while the program runs is
// seen at once. In a Wayland session the program's X11 windows go through XWayland and the
// Wayland compositor always blends them, whoever owns the selection. Other platforms than
// xcb (the tests' offscreen one) count as compositing: the windows keep their designed look.
// Without an X connection or XFixes it says "not compositing": the opaque look is right on
// every desktop.
//
// Threads: GUI thread only. instance() creates it on first use as a child of the
// application; its socket notifier reads the X connection on that thread.
class CompositingWatch : public QObject
{
    Q_OBJECT

public:
    static CompositingWatch* instance();
    ~CompositingWatch() override;

    bool isCompositing() const;

signals:
    void compositingChanged(bool compositing);

private:
    explicit CompositingWatch(QObject* parent);
    bool watchSelection();
    void readEvents();
    void setCompositing(bool value);

    bool compositing = true;
    xcb_connection_t* connection = nullptr;
    QSocketNotifier* notifier = nullptr;
    unsigned int selection = 0;
    unsigned char selectionNotifyEvent = 0;
};

// Resizes a window to size keeping its centre where it is on the screen (so that a panel
// inside an even margin stays put when the margin goes or comes back); a hidden window is
// only resized, its owner places it when it shows it.
void resizeAroundCentre(QWidget* window, const QSize& size);

#endif // COMPOSITINGWATCH_H
