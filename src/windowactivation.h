#ifndef WINDOWACTIVATION_H
#define WINDOWACTIVATION_H

#include <QObject>

class QWidget;

// Asks the window manager to activate a top-level window (and, when chosen, to raise it)
// at most once per turn of the event loop, and not when the window, or a dialog of it, is
// already the active one. A peer may ask for that thousands of times a second (each stop of a
// cast, each approval of a preview): every request is a message to the window manager,
// answered a while later, and one that comes while the window is active takes the keyboard
// focus away and back, so that a button pressed meanwhile loses its click.
//
// The request is done when the event loop next handles posted events; by then a window that
// was minimised or hidden again within the turn is left as it is, as when each request had
// been done at once and followed by that.
//
// GUI thread only.
class WindowActivation : public QObject
{
    Q_OBJECT

public:
    enum Raise { ActivateOnly, RaiseAndActivate };

    WindowActivation(QWidget* window, Raise raise);

    void request();
    // Whether the window, or a dialog of it, has the keyboard focus now.
    static bool isActive(const QWidget* window);

private:
    void activate();

    QWidget* m_window;
    Raise m_raise;
    bool m_posted = false;
};

#endif // WINDOWACTIVATION_H
