/*
 * Folds repeated activation requests into one queued call, which looks at the window's state only
 * when it runs.
 */
#include "windowactivation.h"

#include <QWidget>
#include <QWindow>

WindowActivation::WindowActivation(QWidget* window, Raise raise)
    : QObject(window)
    , m_window(window)
    , m_raise(raise)
{
}

void WindowActivation::request()
{
    if (m_posted)
        return;
    m_posted = true;
    QMetaObject::invokeMethod(this, &WindowActivation::activate, Qt::QueuedConnection);
}

bool WindowActivation::isActive(const QWidget* window)
{
    // The window handle counts the dialogs whose transient parent it is.
    const QWindow* handle = window->windowHandle();
    return handle && handle->isActive();
}

void WindowActivation::activate()
{
    // Cleared before the checks, so that a call that returns early still lets the next request
    // post a new one.
    m_posted = false;
    if (!m_window->isVisible() || m_window->isMinimized() || isActive(m_window))
        return;
    if (m_raise == RaiseAndActivate)
        m_window->raise();
    m_window->activateWindow();
}
