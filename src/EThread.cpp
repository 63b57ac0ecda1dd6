#include "EThread.h"

#include <QDebug>

#include <chrono>

namespace {

// Monotonic: a change of the time of day must not decide a body's extra time.
class SystemClock : public EThreadClock
{
public:
    qint64 nowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepMs(unsigned long ms) override { QThread::msleep(ms); }
};

EThreadClock* systemClock()
{
    static SystemClock clock;
    return &clock;
}

const unsigned long kPollMs = 20;
// A body that returns sooner still keeps the worker marked running this long, so the
// starter's poll always sees it.
const qint64 kShortBodyMs = 99;
const unsigned long kMinimumRunExtraMs = 100;

} // namespace

EThread::EThread(EThreadClock* clock)
    : frameClock(clock ? clock : systemClock())
    , worker(nullptr)
    , running(0)
    , stopRequested(0)
{
}

EThread::~EThread()
{
    if (worker) {
        worker->wait();
        delete worker;
    }
}

void EThread::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (worker) {
        // The object already belongs to its finished worker thread; a second run could
        // never begin, so the starter would wait for ever.
        qWarning("EThread start: this worker has run once already");
        return;
    }
    worker = new QThread();
    moveToThread(worker);
    // The signal comes on the new thread, where this object now lives: doWork runs
    // directly on the worker as it begins, before its event loop.
    connect(worker, &QThread::started, this, &EThread::doWork);
    worker->start();
    while (!running.load() && worker->isRunning())
        QThread::msleep(kPollMs);
}

bool EThread::isWorking() const
{
    return running.load() && !stopRequested.load();
}

void EThread::doWork()
{
    qDebug() << "EThread doWork beign ";
    stopRequested.store(0);
    running.store(1);
    const qint64 began = frameClock->nowMs();
    runnable();
    if (frameClock->nowMs() - began <= kShortBodyMs)
        frameClock->sleepMs(kMinimumRunExtraMs);
    stopRequested.store(0);
    // Cleared last: stop() waits for this one.
    running.store(0);
    // The event loop has not begun, so the worker ends as soon as this slot returns.
    QThread::currentThread()->quit();
    qDebug() << "EThread doWork over";
}

void EThread::stop()
{
    qDebug("EThread stop begin\n");
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (running.load()) {
            stopRequested.store(1);
            // Waits for running, not for stopRequested: a body that ended on its own just
            // before the request was set must not leave the stopper waiting for ever.
            while (running.load())
                QThread::msleep(kPollMs);
            stopRequested.store(0);
        }
        if (worker)
            worker->wait();
    }
    qDebug("EThread stop over\n");
}
