#ifndef DESKTOPSCREENSIZE_H
#define DESKTOPSCREENSIZE_H

#include <QObject>
#include <QSize>

#include <atomic>

class QScreen;

// The size of screen 0 as Qt's screen geometry gives it, readable from any thread.
// Qt's screen objects belong to the GUI thread, while the cast reads the screen size on
// its worker threads: those read this copy, which the GUI thread keeps up to date when
// screens come, go or change their geometry.
class DesktopScreenSize : public QObject
{
    Q_OBJECT
public:
    // Any thread. An empty size when there is no GUI application or no screen.
    static QSize screen0();

private:
    DesktopScreenSize();
    void refresh();

private slots:
    void watchScreens();

private:
    std::atomic<int> w {0};
    std::atomic<int> h {0};
};

#endif // DESKTOPSCREENSIZE_H
