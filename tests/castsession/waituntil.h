#ifndef WAITUNTIL_H
#define WAITUNTIL_H

#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <functional>

// Polls the condition every 10 ms without running the caller's event loop (the objects
// under test run on threads of their own); false when it did not hold within timeoutMs.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Milliseconds on the system's monotonic clock: times taken on different threads of the test
// compare.
inline qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

#endif // WAITUNTIL_H
