#ifndef NETWORKMONITOR_H
#define NETWORKMONITOR_H

#include "EThread.h"

#include <QString>

#include <mutex>

// The delay monitor: once a second it measures the echo delay to the target with the
// system's "ping" and reports it by EventNetworkDelay. Nothing is reported for a target
// until one measurement of it has succeeded; after that a failed measurement reports 3000.
//
// Threads: setTargetIp() and targetIp() on any thread (the target is guarded);
// ping() blocks the calling thread; runnable() and EventNetworkDelay on the worker thread,
// so a receiver on the GUI thread gets the signal queued.
class NetworkMonitor : public EThread
{
    Q_OBJECT

public:
    // Also the result when no delay could be read.
    static const int NoDelay = 3000;

    NetworkMonitor();

    // Stores the target, forgets that its predecessor answered, and notes this PC's own
    // address (for the log).
    void setTargetIp(const QString& ip);
    QString targetIp() const;

    // The echo delay to the address in whole milliseconds, or 3000.
    int ping(const QString& address);
    // The whole milliseconds of the first "time=... ms" in ping's output, or 3000.
    static int delayFromPingOutput(const QString& output);

signals:
    void EventNetworkDelay(int ms);

protected:
    void runnable() override;

private:
    mutable std::mutex mutex; // guards the four fields below
    QString target;
    QString localIp;
    bool reporting;
    // Counts the targets set, so a measurement that was running while the target changed
    // cannot mark the new target as answering.
    quint64 targetGeneration;
};

#endif // NETWORKMONITOR_H
