#include "turncoalescer.h"

TurnCoalescer::TurnCoalescer(QObject* parent)
    : QObject(parent)
{
}

void TurnCoalescer::post(int key, std::function<void()> work)
{
    for (Pending& pending : m_pending) {
        if (pending.key == key) {
            pending.work = std::move(work);
            return;
        }
    }
    m_pending.append({key, std::move(work)});
    if (m_flushPosted)
        return;
    // A posted call: it runs once what the event loop is handling now (a whole read of the
    // peer's lines) has returned, before anything is painted.
    m_flushPosted = true;
    QMetaObject::invokeMethod(this, &TurnCoalescer::flush, Qt::QueuedConnection);
}

void TurnCoalescer::drop(int key)
{
    for (int i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).key == key) {
            m_pending.remove(i);
            return;
        }
    }
}

void TurnCoalescer::flush()
{
    m_flushPosted = false;
    // The work may ask for more (it then waits for the next turn's flush).
    const QVector<Pending> due = std::move(m_pending);
    m_pending.clear();
    for (const Pending& pending : due)
        pending.work();
}
