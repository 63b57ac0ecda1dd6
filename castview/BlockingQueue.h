#ifndef CASTVIEW_BLOCKINGQUEUE_H
#define CASTVIEW_BLOCKINGQUEUE_H

#include <QQueue>
#include <QReadWriteLock>
#include <QWaitCondition>

#include <functional>

// A bounded FIFO between producers that block while it is full and a consumer that blocks
// while it is empty. Each wait is a single wait: a wake without an element makes take()
// return an empty element, which the consumer must tolerate. With threshold 0 a producer
// that found the queue full is woken only when the consumer has emptied it.
//
// Threads: any; every operation takes the one lock (for writing).
template <typename T>
class BlockingQueue
{
public:
    using StateCallback = std::function<void()>;

    BlockingQueue() = default;
    virtual ~BlockingQueue() = default;

    void setCapacity(int capacity)
    {
        QWriteLocker locker(&lock);
        cap = capacity;
        if (thres > cap)
            thres = cap;
    }
    void setThreshold(int threshold)
    {
        QWriteLocker locker(&lock);
        if (threshold <= cap)
            thres = threshold;
    }
    void setBlocking(bool whenEmpty, bool whenFull)
    {
        QWriteLocker locker(&lock);
        blockEmpty = whenEmpty;
        blockFull = whenFull;
    }
    void setEmptyCallback(StateCallback cb) { QWriteLocker l(&lock); emptyCallback = std::move(cb); }
    void setThresholdCallback(StateCallback cb) { QWriteLocker l(&lock); thresholdCallback = std::move(cb); }
    void setFullCallback(StateCallback cb) { QWriteLocker l(&lock); fullCallback = std::move(cb); }

    void put(const T& element)
    {
        QWriteLocker locker(&lock);
        if (checkFull()) {
            if (fullCallback)
                fullCallback();
            if (blockFull)
                notFull.wait(&lock);
        }
        queue.enqueue(element);
        onPut(element);
        if (checkEnough()) {
            if (thresholdCallback)
                thresholdCallback();
            notEmpty.wakeAll();
        }
    }

    T take()
    {
        QWriteLocker locker(&lock);
        if (checkEmpty()) {
            if (emptyCallback)
                emptyCallback();
            if (blockEmpty)
                notEmpty.wait(&lock);
        }
        if (checkEmpty())
            return T();
        T head = queue.dequeue();
        if (!checkEnough())
            notFull.wakeAll();
        onTake(head);
        return head;
    }

    void clear()
    {
        QWriteLocker locker(&lock);
        notFull.wakeAll();
        queue.clear();
        onTake(T());
    }

    // Wakes a consumer waiting on an empty queue without giving it an element (it returns
    // an empty one): lets an owner end the consumer's loop.
    void wakeConsumer()
    {
        QWriteLocker locker(&lock);
        notEmpty.wakeAll();
    }

    int size() const
    {
        QWriteLocker locker(&lock);
        return queue.size();
    }

protected:
    // Called with the lock held.
    virtual bool checkFull() const { return queue.size() >= cap; }
    virtual bool checkEmpty() const { return queue.isEmpty(); }
    virtual bool checkEnough() const { return queue.size() >= thres && !queue.isEmpty(); }
    virtual void onPut(const T&) {}
    virtual void onTake(const T&) {}

    int cap = 48;
    int thres = 32;
    bool blockEmpty = true;
    bool blockFull = true;
    QQueue<T> queue;

private:
    mutable QReadWriteLock lock;
    QWaitCondition notFull;
    QWaitCondition notEmpty;
    StateCallback emptyCallback;
    StateCallback thresholdCallback;
    StateCallback fullCallback;
};

#endif // CASTVIEW_BLOCKINGQUEUE_H
