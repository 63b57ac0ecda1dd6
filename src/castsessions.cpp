#include "castsessions.h"

#include "QsLog.h"
#include "desktop_rtsp.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

// How often the exit's wait looks whether the workers have ended.
const int kShutDownLookMs = 10;

} // namespace

CastSessions::CastSessions(SessionMaker makeSession, int stepLimitMs, int startSpacingMs, QObject* parent)
    : QObject(parent)
    , makeSession(std::move(makeSession))
    , steps(new CastStepWatch(stepLimitMs, this))
    , startSpacing(new QTimer(this))
{
    connect(steps, &CastStepWatch::overdue, this, &CastSessions::stepOverdue);
    startSpacing->setSingleShot(true);
    // A coarse timer may end up to 5 % early.
    startSpacing->setTimerType(Qt::PreciseTimer);
    startSpacing->setInterval(startSpacingMs);
    connect(startSpacing, &QTimer::timeout, this, &CastSessions::reportStep);
}

CastSessions::~CastSessions()
{
    // Whoever listened may be half gone by now (the window deletes this with its children).
    blockSignals(true);
    shutDown(0);
}

bool CastSessions::castShown() const
{
    return session != nullptr || steps->keptToggles() % 2 != 0;
}

void CastSessions::start(const QString& ip, bool safeMode, bool reconnect)
{
    endSession();
    session = makeSession(ip);
    sessionStarted = false;
    sessionSettled = false;
    sessionFinished = false;
    const int made = ++generation;
    auto isCurrent = [this, made] { return made == generation && session; };
    connect(session, &desktop_rtsp::screengrabFailedSignal, this, [this, isCurrent] {
        if (isCurrent())
            emit screengrabFailed();
    });
    // The session reports from its own thread; a status that arrives after its session was
    // stopped (by the user, or replaced) must not move the window or reconnect.
    connect(session, &desktop_rtsp::onStreamError, this, [this, isCurrent](int code) {
        if (!isCurrent()) {
            QLOG_DEBUG() << "status" << code << "of a stopped session ignored";
            return;
        }
        sessionSettled = true;
        // What was asked for while the session started came before this outcome: a stop
        // kept for now makes it the outcome of a session already stopped.
        reportStep();
        if (!isCurrent())
            return;
        emit status(code);
        reportStep();
    });
    connect(session, &desktop_rtsp::onStreamSuccess, this, [this, isCurrent] {
        if (!isCurrent())
            return;
        sessionSettled = true;
        reportStep();
    });
    // Queued: the session is deleted there, outside its own signal.
    desktop_rtsp* madeSession = session;
    connect(session, &desktop_rtsp::ended, this, [this, madeSession] { workerEnded(madeSession); },
            Qt::QueuedConnection);
    session->safeMode = safeMode;
    if (reconnect)
        session->setReconnect(true);
    if (!ending)
        launch();
    reportStep();
}

bool CastSessions::mayToggleNow()
{
    // Keeping it would let the cast go on sending for as long as the step takes: a start
    // blocked in the sound server can hold it for the step's whole limit.
    if (session)
        return true;
    return steps->mayToggleNow();
}

void CastSessions::stop()
{
    // A start or stop kept for the end of a step came before this stop.
    steps->clear();
    endSession();
}

void CastSessions::launch()
{
    sessionStarted = true;
    steps->stepBegins();
    startSpacing->start();
    session->startRTSP();
}

void CastSessions::endSession()
{
    if (!session) {
        reportStep();
        return;
    }
    desktop_rtsp* stopping = session;
    session = nullptr;
    if (!sessionStarted || sessionFinished) {
        // Never started, or its worker is done: nothing to wait for.
        delete stopping;
    } else {
        stopping->stopRTSP();
        // A session starts only once the one before it has gone; were two to end at once,
        // the older one is no longer waited for.
        if (ending)
            abandon(ending);
        ending = stopping;
        steps->stepBegins();
    }
    reportStep();
}

void CastSessions::abandon(desktop_rtsp* stuck)
{
    stuck->stopRTSP();
    abandoned.append(stuck);
}

void CastSessions::workerEnded(desktop_rtsp* ended)
{
    if (abandoned.removeOne(ended)) {
        QLOG_INFO() << "a cast session that had not ended in time has ended now";
        delete ended;
        return;
    }
    if (ended == session) {
        // It ended by itself; its status (always before this) has the window end it.
        sessionFinished = true;
        reportStep();
        return;
    }
    if (ended != ending)
        return;
    ending = nullptr;
    delete ended;
    QLOG_DEBUG() << "cast session ended";
    if (session && !sessionStarted)
        launch();
    reportStep();
}

bool CastSessions::stepRunningNow() const
{
    return ending != nullptr || (session && !sessionSettled && !sessionFinished) || startSpacing->isActive();
}

void CastSessions::reportStep()
{
    const bool running = stepRunningNow();
    if (running == stepReported)
        return;
    stepReported = running;
    steps->setRunning(running);
    emit stepRunningChanged(running);
    if (!running && steps->takeKeptToggle())
        emit keptToggleDue();
}

// A step that does not end (a worker stuck in a system call, a sender that never comes up)
// must not hold the casts for good: its session is silenced and given up, and the casts go
// on as after a failed one.
void CastSessions::stepOverdue()
{
    const int limitS = CastStepWatch::kStepLimitMs / 1000;
    if (ending) {
        QLOG_ERROR() << "a cast session did not end within" << limitS << "s: no longer waited for";
        abandon(ending);
        ending = nullptr;
        if (session && !sessionStarted)
            launch();
    } else if (session && !sessionSettled && !sessionFinished) {
        QLOG_ERROR() << "the cast did not start within" << limitS << "s: it ends as a failed cast";
        desktop_rtsp* stuck = session;
        session = nullptr;
        abandon(stuck);
        // A failed cast is a stop: what was kept for this step is void.
        steps->clear();
        emit startOverdue();
    }
    reportStep();
}

int CastSessions::shutDown(int waitMs)
{
    startSpacing->stop();
    steps->clear();
    endSession();
    // The workers' ends reach this object as events.
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer look;
    look.setInterval(kShutDownLookMs);
    connect(&look, &QTimer::timeout, &loop, [&] {
        if ((!ending && abandoned.isEmpty()) || waited.elapsed() >= waitMs)
            loop.quit();
    });
    look.start();
    if ((ending || !abandoned.isEmpty()) && waitMs > 0)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    const int left = (ending ? 1 : 0) + abandoned.size();
    if (left > 0) {
        QLOG_ERROR() << left << "cast session(s) still not ended: left to their workers";
    }
    // Whatever they still report reaches no one; they are never deleted.
    for (desktop_rtsp* running : abandoned + QList<desktop_rtsp*>{ending}) {
        if (running)
            disconnect(running, nullptr, this, nullptr);
    }
    ending = nullptr;
    abandoned.clear();
    reportStep();
    return left;
}
