#ifndef INVITATIONGATE_H
#define INVITATIONGATE_H

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QTimer;

// When the control channel may take up the receiver's next invitation to cast that it
// answers by itself (auto-accept): at least spacingMs after the previous one. Every accepted
// invitation starts or stops a cast, and a person at the receiver does not mean more than one
// a second. Nothing else holds the gate: the main window keeps what the answers ask of it
// while a cast starts or stops, so the answers themselves never wait for that.
//
// The gate decides nothing about the invitation itself: the channel waits in front of it
// (waitForOpening) and is told when it opens (opened). Whatever the channel received while
// the gate was shut arrived inside the spacing. The gate also keeps the count of invitations
// the channel folded into a later one, and logs it: the first time at once, then as a sum at
// most once every kLogEveryMs (and once more when the gate goes).
//
// The spacing is measured on one clock, read when an invitation is taken and whenever the
// gate is asked whether it is open: whoever lends the gate its clock knows the very reading
// each spacing counts from.
//
// GUI thread only (the control channel's thread). opened() is emitted from the gate's own
// timer, never from inside a call.
class InvitationGate : public QObject
{
    Q_OBJECT

public:
    static const int kSpacingMs = 1000;
    static const int kLogEveryMs = 10000;

    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;

    // clock: the monotonic clock unless one is given.
    explicit InvitationGate(int spacingMs = kSpacingMs, Clock clock = Clock(), QObject* parent = nullptr);
    ~InvitationGate() override;

    // Whether an invitation may be answered now.
    bool isOpen() const;
    // An invitation was answered now: the spacing counts from here.
    void taken();
    // The channel waits in front of the gate: opened() follows once it is open.
    void waitForOpening();
    // The channel no longer waits (it went on, or what waited is gone).
    void stopWaiting();
    // Whether the channel waits in front of the gate.
    bool isWaited() const { return m_waited; }
    // An invitation that could not be answered yet gave way to a later one.
    void countFolded();

signals:
    void opened();

private:
    qint64 msUntilSpaced() const;
    void armTimer();
    void letThrough();
    void logFolded(bool final);

    const int m_spacingMs;
    const Clock m_clock;
    QTimer* m_timer;
    bool m_everTaken = false;
    qint64 m_takenAtMs = 0;
    bool m_waited = false;
    qint64 m_folded = 0;
    qint64 m_foldedLogged = 0;
    QElapsedTimer m_sinceLog;
};

#endif // INVITATIONGATE_H
