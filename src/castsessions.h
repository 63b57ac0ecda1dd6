#ifndef CASTSESSIONS_H
#define CASTSESSIONS_H

#include "caststepwatch.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;
class desktop_rtsp;

// The window's cast sessions (desktop_rtsp): the one that casts or is about to, the one
// being ended, and those given up after running past a step's limit. Nothing here waits for
// a session's worker; every step is reported as it begins and ends.
//
// A stop silences the session at once (desktop_rtsp::stopRTSP), so what the room sees ends
// when the user says so; the session stays as the ending one until its worker has finished
// (TEARDOWN, senders stopped), and a cast started meanwhile waits for that before its own
// worker starts, so that the receiver never hears two sessions at once.
//
// Steps: a cast starts (from its launch until its senders are up or its first status, and
// for at least startSpacingMs) or stops (until its worker has finished). A toggle that ends a
// cast (one exists, starting or waiting for the last one to end) acts at once, whatever step
// runs: what the room sees ends when it is asked to, as with the stop button. A toggle while no
// cast exists but a step still runs is kept (CastStepWatch) and, when that step ends, what was
// kept adds up to one start that keptToggleDue() asks the window for, or to nothing. A stop
// voids what was kept. A status that ends a starting step comes after what was kept for that
// step has acted. So a receiver that approves or invites again and again, however fast, has
// a cast asked of it (DESCRIBE, the senders and their threads, the window going away) at most
// once per spacing, while each of its toggles that ends a cast still acts at once.
// Every step ends: one that runs past stepLimitMs gives its session up (silenced and asked
// to end, deleted whenever its worker ends): a start that did not come up is reported as
// startOverdue(), and a cast waiting for an ending session that did not end starts then.
//
// GUI thread only.
class CastSessions : public QObject
{
    Q_OBJECT

public:
    // Makes the (not yet started) session for a cast to this address.
    using SessionMaker = std::function<desktop_rtsp*(const QString& ip)>;

    // The least time from one launch of a session to the next that a toggle asks for.
    static const int kStartSpacingMs = 1000;

    explicit CastSessions(SessionMaker makeSession, int stepLimitMs = CastStepWatch::kStepLimitMs,
                          int startSpacingMs = kStartSpacingMs, QObject* parent = nullptr);
    // As shutDown(0), telling no one.
    ~CastSessions() override;

    // A cast exists: starting (maybe waiting for the last one to end) or running.
    bool isCasting() const { return session != nullptr; }
    // The cast's session, for pause and resume; null when there is none.
    desktop_rtsp* current() const { return session; }
    // A cast to ip; one that exists is ended first (what was kept stays).
    void start(const QString& ip, bool safeMode, bool reconnect);
    // Ends the cast, if any: silent at once, its worker ends in its own time. What was kept
    // for the end of a step is void.
    void stop();

    // A start or stop is asked for: true when it may act now; false when it is kept for the
    // end of the running step. One that ends a cast (one exists) always acts now.
    bool mayToggleNow();
    qint64 keptToggles() const { return steps->keptToggles(); }
    // What the window should show: a cast exists, or none does and what was kept adds up to
    // a start that waits for the running step.
    bool castShown() const;
    // A cast starts (its spacing included) or stops.
    bool stepRunning() const { return stepReported; }

    // For the program's end: every session is silenced and asked to end, and the event loop
    // runs for at most waitMs until their workers have finished; those are deleted. The
    // number of sessions whose workers still run, which are left as they are: never deleted,
    // since their workers still use them.
    int shutDown(int waitMs);

signals:
    // The current session's status (MirrorStatusCode).
    void status(int code);
    void screengrabFailed();
    void stepRunningChanged(bool running);
    // What was kept during the step that just ended adds up to one start or stop.
    void keptToggleDue();
    // The cast's start ran past the limit: it is given up and counts as a failed cast.
    void startOverdue();

private:
    void endSession();
    void launch();
    void abandon(desktop_rtsp* stuck);
    void workerEnded(desktop_rtsp* ended);
    void stepOverdue();
    // Whether a cast is starting (no outcome yet, or its spacing not over) or stopping (its
    // worker still runs).
    bool stepRunningNow() const;
    // Tells when that changes; a step's end lets what was kept act.
    void reportStep();

    SessionMaker makeSession;
    CastStepWatch* steps;
    // Runs from each launch for the start spacing.
    QTimer* startSpacing;
    desktop_rtsp* session = nullptr;
    // Counts the sessions made: a report from any but the current one is stale.
    int generation = 0;
    // False while the current session waits for the ending one before it starts.
    bool sessionStarted = false;
    // The current session has reported its first outcome: senders up, or a status.
    bool sessionSettled = false;
    // The current session's worker finished before it was ended.
    bool sessionFinished = false;
    // The session being ended: silenced and asked to stop, its worker not finished yet.
    desktop_rtsp* ending = nullptr;
    bool stepReported = false;
    // Sessions given up at a step's limit: deleted when their workers end, never waited for.
    QList<desktop_rtsp*> abandoned;
};

#endif // CASTSESSIONS_H
