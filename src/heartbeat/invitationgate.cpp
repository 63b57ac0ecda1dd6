#include "invitationgate.h"

#include "QsLog.h"

#include <QDeadlineTimer>
#include <QTimer>

InvitationGate::InvitationGate(int spacingMs, Clock clock, QObject* parent)
    : QObject(parent)
    , m_spacingMs(spacingMs)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDeadlineTimer::current().deadline(); }))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &InvitationGate::letThrough);
}

InvitationGate::~InvitationGate()
{
    logFolded(true);
}

qint64 InvitationGate::msUntilSpaced() const
{
    if (!m_everTaken)
        return 0;
    return qMax<qint64>(0, m_spacingMs - (m_clock() - m_takenAtMs));
}

bool InvitationGate::isOpen() const
{
    return msUntilSpaced() == 0;
}

void InvitationGate::taken()
{
    m_everTaken = true;
    m_takenAtMs = m_clock();
}

void InvitationGate::waitForOpening()
{
    m_waited = true;
    armTimer();
}

void InvitationGate::stopWaiting()
{
    m_waited = false;
    m_timer->stop();
}

// Opening is told from the event loop, not from inside the caller, which is in the middle of
// its own step (handling a line, ending a cast).
void InvitationGate::armTimer()
{
    if (!m_waited)
        return;
    const int wait = int(msUntilSpaced());
    if (!m_timer->isActive() || m_timer->remainingTime() > wait)
        m_timer->start(wait);
}

void InvitationGate::letThrough()
{
    if (!m_waited)
        return;
    if (!isOpen()) {
        armTimer();
        return;
    }
    m_waited = false;
    emit opened();
}

void InvitationGate::countFolded()
{
    ++m_folded;
    logFolded(false);
}

// The first fold is logged at once, later ones summed up.
void InvitationGate::logFolded(bool final)
{
    if (m_folded == m_foldedLogged)
        return;
    if (!final && m_foldedLogged > 0 && m_sinceLog.elapsed() < kLogEveryMs)
        return;
    QLOG_INFO() << "Invitations come faster than they are answered:" << m_folded - m_foldedLogged
                << "folded into later ones (" << m_folded << "on this connection)";
    m_foldedLogged = m_folded;
    m_sinceLog.start();
}
