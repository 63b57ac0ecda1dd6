#ifndef INVITATIONGATE_H
#define INVITATIONGATE_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;

// Paces the receiver's invitations to cast. An invitation is answered (accepted at once,
// or put to the user in the prompt) only when nothing holds the gate and at least
// spacingMs after the previous answer: a person at the receiver does not mean more than
// that, and every accepted invitation starts or stops a cast. Invitations that come
// meanwhile are folded: the latest one waits and is let through once the gate opens, the
// others are only counted. While the prompt is open, invitations are taken as asking the
// same question again: the open prompt answers them, and none waits behind it. A withdrawn
// invitation ("cancelCastInvite") that still waits is dropped.
//
// The folding is logged: the first time at once, then as a sum at most once every
// kLogEveryMs (and once more when the gate goes), so that a flood writes a few lines.
//
// GUI thread only (the control channel's thread); due() is emitted from offer() or from the
// gate's own timer, never from setHeld().
class InvitationGate : public QObject
{
    Q_OBJECT

public:
    static const int kSpacingMs = 1000;
    static const int kLogEveryMs = 10000;

    // What holds the gate: an invitation prompt that waits for the user, or a cast that
    // the main window is starting or stopping.
    enum Hold { PromptOpen = 1, CastStep = 2 };

    explicit InvitationGate(int spacingMs = kSpacingMs, QObject* parent = nullptr);
    ~InvitationGate() override;

    // An invitation from the inviter named; due() now or later, or folded.
    void offer(const QString& inviter);
    // The receiver withdrew its invitation: one that still waits is not answered.
    void withdraw();
    void setHeld(Hold hold, bool held);
    bool isHeld(Hold hold) const;
    // Whether an invitation waits for the gate to open.
    bool isWaiting() const;

signals:
    // The invitation to answer now. The receiver of this signal answers it; the gate
    // counts the answer from this moment.
    void due(const QString& inviter);

private:
    void letThrough();
    void countFolded();
    void logFolded(bool final);

    const int spacingMs;
    QTimer* spacingTimer;
    QElapsedTimer sinceAnswer;
    int holds = 0;
    bool waiting = false;
    QString waitingInviter;
    qint64 folded = 0;
    qint64 foldedLogged = 0;
    QElapsedTimer sinceLog;
};

#endif // INVITATIONGATE_H
