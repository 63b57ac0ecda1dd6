#ifndef WAITUNTIL_H
#define WAITUNTIL_H

#include <QElapsedTimer>
#include <QThread>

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

#endif // WAITUNTIL_H
