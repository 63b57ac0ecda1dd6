/*
 * Creates one WaylandScreen on first use, gives it a thread of its own, and passes callers'
 * requests on to it. Size and state are read from its atomics and pictures come from its frame
 * store, so those calls need no hop to the client's thread. Ending the client does need one:
 * shutdown runs finish there before it quits the thread.
 */
#include "waylandadmin.h"

#include "datahandle.h"
#include "waylandascreen.h"

#include "QsLog.h"

#include <QMutex>
#include <QThread>

#include <atomic>

namespace {

std::atomic<WaylandAdmin*> gInstance {nullptr};
const int kPollMs = 20;

} // namespace

WaylandAdmin* WaylandAdmin::instance()
{
    WaylandAdmin* admin = gInstance.load(std::memory_order_acquire);
    if (!admin) {
        static QMutex creation;
        QMutexLocker locker(&creation);
        // Another thread may have created the admin while this one waited. Relaxed is enough here
        // because the mutex already orders the two.
        admin = gInstance.load(std::memory_order_relaxed);
        if (!admin) {
            admin = new WaylandAdmin;
            gInstance.store(admin, std::memory_order_release);
        }
    }
    return admin;
}

WaylandAdmin::WaylandAdmin() : QObject(nullptr)
{
    m_thread = new QThread(this);
    // No parent is given: Qt refuses to move an object that has one to another thread.
    m_screen = new WaylandScreen;
    m_screen->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

WaylandAdmin::~WaylandAdmin() = default;

void WaylandAdmin::shutdown()
{
    WaylandAdmin* admin = gInstance.load(std::memory_order_acquire);
    if (!admin || !admin->m_thread->isRunning())
        return;
    WaylandScreen* screen = admin->m_screen;
    QMetaObject::invokeMethod(screen, [screen] { screen->finish(); }, Qt::BlockingQueuedConnection);
    admin->m_thread->quit();
    admin->m_thread->wait();
    QLOG_INFO() << "Wayland capture client ended: its threads joined";
}

void WaylandAdmin::start()
{
    m_screen->start();
}

int WaylandAdmin::width() const
{
    return m_screen->width.load();
}

int WaylandAdmin::height() const
{
    return m_screen->height.load();
}

AVFrame* WaylandAdmin::frame()
{
    return m_screen->frameStore()->frameView();
}

int WaylandAdmin::state() const
{
    return m_screen->state.load();
}

int WaylandAdmin::waitForVerdict(int timeoutMs) const
{
    // Time is counted in whole polls, so a timeout of 50 sleeps up to three times, about 60 ms;
    // zero or less returns the state at once.
    for (int waited = 0; state() == WaylandScreen::Connecting && waited < timeoutMs; waited += kPollMs)
        QThread::msleep(kPollMs);
    return state();
}

void WaylandAdmin::stop()
{
    // After shutdown the client's thread no longer runs: nothing could serve a call there.
    if (QThread::currentThread() == m_thread || !m_thread->isRunning())
        m_screen->stop();
    else
        QMetaObject::invokeMethod(m_screen, [screen = m_screen] { screen->stop(); }, Qt::BlockingQueuedConnection);
}

AVFrame* WaylandAdmin::scaledFrame()
{
    return m_screen->frameStore()->scaledFrame();
}

bool WaylandAdmin::initCodec(int width, int height)
{
    return m_screen->frameStore()->initCodec(width, height);
}
