#include "desktop_thread.h"

#include "QsLog.h"

#include <QElapsedTimer>

namespace {
const unsigned long kPollMs = 20;
// run() counts as running for at least this long, so that start(), polling every
// kPollMs, always sees it begin.
const qint64 kMinimumRunMs = 100;
} // namespace

desktop_thread::desktop_thread()
    : worker(nullptr)
    , running(0)
    , stopRequested(0)
{
}

desktop_thread::~desktop_thread()
{
    if (worker) {
        worker->wait();
        // The worker's last word on this object was running := 0; reading it orders
        // everything the worker did here before what the destruction does.
        running.load();
        delete worker;
    }
}

void desktop_thread::start()
{
    std::lock_guard<std::mutex> guard(lock);
    worker = new QThread();
    moveToThread(worker);
    connect(worker, SIGNAL(started()), this, SLOT(doWork()));
    worker->start(QThread::InheritPriority);
    while (running.load() != 1)
        QThread::msleep(kPollMs);
}

bool desktop_thread::isWorking() const
{
    return running.load() == 1 && stopRequested.load() == 0;
}

void desktop_thread::doWork()
{
    QLOG_DEBUG() << QThread::currentThread();
    running = 1;
    stopRequested = 0;
    QElapsedTimer clock;
    clock.start();
    run();
    if (clock.elapsed() <= kMinimumRunMs - 1)
        QThread::msleep(kMinimumRunMs);
    // After running := 0 the owner may delete this object: nothing below touches it.
    QThread* const thread = worker;
    stopRequested = 0;
    running = 0;
    QLOG_DEBUG() << 0;
    thread->quit();
}

void desktop_thread::stop()
{
    QLOG_DEBUG() << "desktop_thread stop begin\n";
    {
        std::lock_guard<std::mutex> guard(lock);
        if (running.load() == 1) {
            stopRequested = 1;
            // Also ends when doWork() finished between the test above and the request:
            // then nobody would clear the request any more.
            while (stopRequested.load() != 0 && running.load() == 1)
                QThread::msleep(kPollMs);
        }
    }
    QLOG_DEBUG() << "desktop_thread stop over\n";
}
