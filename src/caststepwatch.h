#ifndef CASTSTEPWATCH_H
#define CASTSTEPWATCH_H

#include <QObject>

class QTimer;

// A cast starts and stops in steps that take a while: a new session's worker connects, asks
// and sets up its streams; an ending one sends TEARDOWN and stops its senders. This keeps
// what asks to start or stop the cast meanwhile (an invitation or approval the control
// channel has answered, the share button) and lets it act when the step is over. Each such
// ask starts the cast when there is none and stops it when there is one, so acting on the
// ones kept in turn, each once the step before it is over, ends where an odd number of
// them acting once ends, and where an even number not acting at all ends: what is kept is
// only their count. A stop (the stop button, the receiver's stop, a failed cast, the end of
// the connection, an ask while a cast exists) acts at once, and what was kept before it is
// void: so what is kept is asked while no cast exists and the last one still ends.
//
// Every step ends: a step that has not ended stepLimitMs after it began is reported
// (overdue), and the window ends it as a failed cast.
//
// GUI thread only.
class CastStepWatch : public QObject
{
    Q_OBJECT

public:
    static const int kStepLimitMs = 30000;

    explicit CastStepWatch(int stepLimitMs = kStepLimitMs, QObject* parent = nullptr);

    // A step begins (a session is launched, or asked to end): its time limit counts from now.
    void stepBegins();
    // Whether a step runs; when none runs any more, no limit counts.
    void setRunning(bool running);
    // A start or stop is asked for: true when it acts now, false when it is kept for the
    // end of the running step.
    bool mayToggleNow();
    // At the end of a step: whether what was kept adds up to one start or stop that acts
    // now. What was kept is taken either way.
    bool takeKeptToggle();
    // A stop acted: what was kept before it is void.
    void clear();
    qint64 keptToggles() const { return m_kept; }

signals:
    // The running step has not ended within the limit.
    void overdue();

private:
    QTimer* m_limit;
    bool m_running = false;
    qint64 m_kept = 0;
};

#endif // CASTSTEPWATCH_H
