/*
 * The first screen0() call under a GUI application builds one shared object, which reads the size
 * at once and then moves to the GUI thread. Screen signals run watchScreens() there, which hooks
 * up the screens and refreshes two atomics. Later screen0() calls just load them.
 */
#include "desktopscreensize.h"

#include <QGuiApplication>
#include <QScreen>

#include <mutex>

namespace {

std::atomic<DesktopScreenSize*> gInstance {nullptr};
std::mutex gInstanceMutex;

} // namespace

QSize DesktopScreenSize::screen0()
{
    DesktopScreenSize* self = gInstance.load(std::memory_order_acquire);
    if (!self) {
        // Nothing is created without a GUI application, so a later call can still succeed.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return QSize();
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        // Checked again under the lock: another thread may have created the object while this one
        // waited.
        self = gInstance.load(std::memory_order_relaxed);
        if (!self) {
            // Lives for the rest of the process, like the application's screens.
            self = new DesktopScreenSize;
            gInstance.store(self, std::memory_order_release);
        }
    }
    return QSize(self->w.load(), self->h.load());
}

DesktopScreenSize::DesktopScreenSize()
{
    // The first reading may happen on a worker thread, once; every later one runs on the
    // GUI thread, where the screens live.
    refresh();
    QCoreApplication* app = QCoreApplication::instance();
    if (thread() != app->thread())
        moveToThread(app->thread());
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &DesktopScreenSize::watchScreens);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DesktopScreenSize::watchScreens);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this,
            &DesktopScreenSize::watchScreens);
    // Queued, so it runs on the GUI thread: it connects the screens already present and catches
    // changes made since the first reading.
    QMetaObject::invokeMethod(this, &DesktopScreenSize::watchScreens, Qt::QueuedConnection);
}

void DesktopScreenSize::watchScreens()
{
    for (QScreen* screen : QGuiApplication::screens()) {
        // Each run visits every screen again; without UniqueConnection the connections would pile
        // up.
        connect(screen, &QScreen::geometryChanged, this, &DesktopScreenSize::watchScreens,
                Qt::UniqueConnection);
    }
    refresh();
}

void DesktopScreenSize::refresh()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // With no screens this is -1 x -1, which QSize counts as empty.
    const QSize size = screens.isEmpty() ? QSize() : screens.first()->geometry().size();
    w.store(size.width());
    h.store(size.height());
}
