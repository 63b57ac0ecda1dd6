#include "invitationgate.h"

#include "QsLog.h"

#include <QTimer>

InvitationGate::InvitationGate(int spacingMs, QObject* parent)
    : QObject(parent)
    , spacingMs(spacingMs)
    , spacingTimer(new QTimer(this))
{
    spacingTimer->setSingleShot(true);
    connect(spacingTimer, &QTimer::timeout, this, &InvitationGate::letThrough);
}

InvitationGate::~InvitationGate()
{
    logFolded(true);
}

void InvitationGate::offer(const QString& inviter)
{
    if (isHeld(PromptOpen)) {
        countFolded();
        return;
    }
    if (waiting)
        countFolded();
    waiting = true;
    waitingInviter = inviter;
    letThrough();
}

void InvitationGate::withdraw()
{
    waiting = false;
    waitingInviter.clear();
}

// Opening the gate lets a waiting invitation through from the event loop, not from inside
// the caller, which is in the middle of its own step (answering the prompt, ending a cast).
void InvitationGate::setHeld(Hold hold, bool held)
{
    holds = held ? (holds | hold) : (holds & ~hold);
    if (!held && waiting && holds == 0 && !spacingTimer->isActive())
        spacingTimer->start(0);
}

bool InvitationGate::isHeld(Hold hold) const
{
    return (holds & hold) != 0;
}

bool InvitationGate::isWaiting() const
{
    return waiting;
}

void InvitationGate::letThrough()
{
    if (!waiting || holds != 0)
        return;
    if (sinceAnswer.isValid()) {
        const qint64 left = spacingMs - sinceAnswer.elapsed();
        if (left > 0) {
            // A timer already running looks again when it fires.
            if (!spacingTimer->isActive())
                spacingTimer->start(int(left));
            return;
        }
    }
    waiting = false;
    const QString inviter = waitingInviter;
    waitingInviter.clear();
    sinceAnswer.start();
    emit due(inviter);
}

void InvitationGate::countFolded()
{
    ++folded;
    logFolded(false);
}

// The first fold is logged at once, later ones summed up.
void InvitationGate::logFolded(bool final)
{
    if (folded == foldedLogged)
        return;
    if (!final && foldedLogged > 0 && sinceLog.elapsed() < kLogEveryMs)
        return;
    QLOG_INFO() << "Invitations come faster than they are answered:" << folded - foldedLogged
                << "folded (" << folded << "on this connection)";
    foldedLogged = folded;
    sinceLog.start();
}
