#include "caststepwatch.h"

#include <QTimer>

CastStepWatch::CastStepWatch(int stepLimitMs, QObject* parent)
    : QObject(parent)
    , m_limit(new QTimer(this))
{
    m_limit->setSingleShot(true);
    // A coarse timer may end up to 5 % early: a slow start would be cut short before its time.
    m_limit->setTimerType(Qt::PreciseTimer);
    m_limit->setInterval(stepLimitMs);
    connect(m_limit, &QTimer::timeout, this, [this] {
        if (m_running)
            emit overdue();
    });
}

void CastStepWatch::stepBegins()
{
    m_limit->start();
}

void CastStepWatch::setRunning(bool running)
{
    m_running = running;
    if (!running)
        m_limit->stop();
    else if (!m_limit->isActive())
        m_limit->start();
}

bool CastStepWatch::mayToggleNow()
{
    if (!m_running)
        return true;
    ++m_kept;
    return false;
}

bool CastStepWatch::takeKeptToggle()
{
    const bool odd = m_kept % 2 != 0;
    m_kept = 0;
    return odd;
}

void CastStepWatch::clear()
{
    m_kept = 0;
}
