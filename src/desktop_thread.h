#ifndef DESKTOP_THREAD_H
#define DESKTOP_THREAD_H

#include <QThread>

#include <atomic>
#include <mutex>

// Base of a cast's worker objects that run one work loop on a thread of their own.
// The QThread this class derives from is never started: start() makes a separate worker
// QThread, moves the object into it and runs run() there through doWork(). stop() asks
// run() to end (run() loops while isWorking()) and waits until it has.
//
// Threads: start(), stop() and the destructor run on the owner's thread (one owner;
// start() and stop() exclude each other); doWork() and run() run on the worker thread;
// isWorking() may be called from any thread.
class desktop_thread : public QThread
{
    Q_OBJECT

public:
    desktop_thread();
    ~desktop_thread() override;

    // Starts the worker thread; returns once doWork() runs.
    void start();
    // Asks run() to end and returns once it has; does nothing when it is not running.
    void stop();
    // True while the work runs and no stop is requested.
    bool isWorking() const;

public slots:
    void doWork();

protected:
    void run() override = 0;

private:
    QThread* worker;
    std::mutex lock;
    std::atomic<int> running;
    std::atomic<int> stopRequested;
};

#endif // DESKTOP_THREAD_H
