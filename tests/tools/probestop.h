#ifndef PROBESTOP_H
#define PROBESTOP_H

#include <QObject>
#include <QTimer>

#include <csignal>
#include <functional>

// SIGTERM as a probe's stop: a test that waits for what it needs (however long a busy
// machine takes) ends the run then, the same way as the probe's own time limit, which is
// then only a bound. The signal only sets a flag; stop runs on the thread of context (the
// application object's), polled every 20 ms, once.
inline void stopOnTermination(QObject* context, const std::function<void()>& stop)
{
    static volatile std::sig_atomic_t requested = 0;
    std::signal(SIGTERM, [](int) { requested = 1; });
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, stop] {
        if (!requested)
            return;
        poll->stop();
        stop();
    });
    poll->start(20);
}

#endif // PROBESTOP_H
