#ifndef ETHREAD_H
#define ETHREAD_H

#include <QThread>

#include <atomic>
#include <mutex>

// The clock the frame around a body measures the body with, and sleeps a short body's
// extra time by. Workers use the system's (the default); a test passes one it sets, so that
// which bodies get the extra time does not hang on how busy the machine is. Both calls run
// on the worker thread.
class EThreadClock
{
public:
    virtual ~EThreadClock() = default;
    virtual qint64 nowMs() = 0;
    virtual void sleepMs(unsigned long ms) = 0;
};

// Base of the long-running workers: a subclass supplies one blocking body, runnable(),
// that loops while isWorking() is true. start() runs the body on a worker thread of its
// own and returns once the body has begun; stop() asks the body to end and returns once
// it has ended and the worker thread is done.
//
// The class derives from QThread, but that thread is never started: the object moves onto
// a separate worker QThread made by start(). Each object runs once; make a new object for
// the next run.
//
// Threads: start(), stop() and the destructor run on the owner's thread (the one that made
// the object); doWork() and runnable() on the worker thread; isWorking() on any thread.
// After the body has ended the object still belongs to the finished worker thread, so
// deleteLater() and queued calls never reach it: owners stop it and delete it directly.
class EThread : public QThread
{
    Q_OBJECT

public:
    // clock: null for the system's; otherwise it must outlive the object.
    explicit EThread(EThreadClock* clock = nullptr);
    // Waits for the worker thread to finish and frees it. Does not stop the body: a
    // running object is stopped by its owner first.
    ~EThread() override;

    void start();
    bool isWorking() const;
    void stop();

public slots:
    // The frame around the body, on the worker thread; not for direct calls.
    void doWork();

protected:
    // The body. It must return soon after isWorking() turns false.
    virtual void runnable() = 0;

private:
    EThreadClock* const frameClock;
    QThread* worker;
    std::mutex mutex; // serialises start() and stop()
    std::atomic<int> running;
    std::atomic<int> stopRequested;
};

#endif // ETHREAD_H
