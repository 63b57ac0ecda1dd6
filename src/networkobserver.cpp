/*
 * Polls the address map on its own thread and signals differences from the last map sent. Between
 * polls the thread sleeps on a condition variable, which stop() uses to cut the sleep short.
 */
#include "networkobserver.h"

#include "QsLog.h"

#include <chrono>

NetworkObserver::NetworkObserver(QObject* parent, int pollIntervalMs)
    : QThread(parent)
    , stopRequested(false)
    , info(new NetworkInfo())
    , pollIntervalMs(pollIntervalMs)
{
    // Queued connections need the type registered to copy the map between threads.
    qRegisterMetaType<MP_IP>("MP_IP");
}

NetworkObserver::~NetworkObserver()
{
    if (isRunning()) {
        stop();
        // run() uses info, so the thread must have ended before it is deleted.
        wait();
    }
    delete info;
}

void NetworkObserver::stop()
{
    {
        // Setting the flag under the lock keeps it from falling between the waiter's test and its
        // sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(waitMutex);
        stopRequested.store(true);
    }
    wakeUp.notify_all();
}

void NetworkObserver::run()
{
    // The request is cleared when the loop ends, not when it begins: a stop that comes
    // before the thread gets going still ends it.
    MP_IP map;
    info->dumpNetworkInfo();
    info->getIpMap(map);
    last = map;
    emit networkStatusChangedSignal(map);
    QLOG_DEBUG() << "---------------observe network staus thread is begin";
    while (!stopRequested.load()) {
        {
            std::unique_lock<std::mutex> lock(waitMutex);
            wakeUp.wait_for(lock, std::chrono::milliseconds(pollIntervalMs),
                            [this] { return stopRequested.load(); });
        }
        if (stopRequested.load())
            break;
        map.clear();
        info->getIpMap(map);
        if (map != last) {
            last = map;
            emit networkStatusChangedSignal(map);
        }
    }
    QLOG_DEBUG() << "observe network staus thread is exit---------------";
    stopRequested.store(false);
}
