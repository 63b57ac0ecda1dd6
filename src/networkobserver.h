#ifndef NETWORKOBSERVER_H
#define NETWORKOBSERVER_H

#include "networkinfo.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// Watches the address map: emits it once when the thread starts, then polls every
// pollIntervalMs (3 s) and emits again only when the map changed (a kind appeared or went,
// or an address changed or became known or unknown).
//
// Threads: made, started, stopped and deleted on the owner's thread; run() and the
// signal on the observer's own thread (connect with the automatic connection type, so the
// owner's slot runs queued on its thread with a copy of the map). stop() may be called
// from any thread. Deleting a running observer stops it and waits for its thread.
class NetworkObserver : public QThread
{
    Q_OBJECT

public:
    static const int kDefaultPollIntervalMs = 3000;

    explicit NetworkObserver(QObject* parent = nullptr, int pollIntervalMs = kDefaultPollIntervalMs);
    ~NetworkObserver() override;

    // Asks the loop to end; it does within one poll interval (at once when it waits).
    void stop();

signals:
    void networkStatusChangedSignal(MP_IP ipMap);

protected:
    void run() override;

private:
    std::atomic<bool> stopRequested;
    NetworkInfo* info;
    MP_IP last;
    const int pollIntervalMs;
    std::mutex waitMutex;
    std::condition_variable wakeUp;
};

#endif // NETWORKOBSERVER_H
