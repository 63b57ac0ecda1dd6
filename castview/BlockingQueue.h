#ifndef CASTVIEW_BLOCKINGQUEUE_H
#define CASTVIEW_BLOCKINGQUEUE_H

#include <QQueue>
#include <condition_variable>
#include <mutex>

#include <functional>

// A bounded FIFO between producers that block while it is full and a consumer that blocks
// while it is empty. wakeConsumer() makes a waiting take() return an empty element, which
// the consumer must tolerate. With threshold 0 a producer
// that found the queue full is woken only when the consumer has emptied it.
//
// Threads: any; every operation takes the one lock.
template <typename T>
class BlockingQueue
{
public:
    using StateCallback = std::function<void()>;

    BlockingQueue() = default;
    virtual ~BlockingQueue() = default;

    void setCapacity(int capacity)
    {
        std::unique_lock<std::mutex> locker(lock);
        cap = capacity;
        if (thres > cap)
            thres = cap;
    }
    void setThreshold(int threshold)
    {
        std::unique_lock<std::mutex> locker(lock);
        if (threshold <= cap)
            thres = threshold;
    }
    void setBlocking(bool whenEmpty, bool whenFull)
    {
        std::unique_lock<std::mutex> locker(lock);
        blockEmpty = whenEmpty;
        blockFull = whenFull;
    }
    void setEmptyCallback(StateCallback cb) { std::unique_lock<std::mutex> l(lock); emptyCallback = std::move(cb); }
    void setThresholdCallback(StateCallback cb) { std::unique_lock<std::mutex> l(lock); thresholdCallback = std::move(cb); }
    void setFullCallback(StateCallback cb) { std::unique_lock<std::mutex> l(lock); fullCallback = std::move(cb); }

    void put(const T& element)
    {
        std::unique_lock<std::mutex> locker(lock);
        if (checkFull()) {
            if (fullCallback)
                fullCallback();
            // Woken when the consumer has emptied the queue (threshold 0) or it is cleared.
            if (blockFull)
                notFull.wait(locker, [this] { return !checkFull(); });
        }
        queue.enqueue(element);
        onPut(element);
        if (checkEnough()) {
            if (thresholdCallback)
                thresholdCallback();
            notEmpty.notify_all();
        }
    }

    T take()
    {
        std::unique_lock<std::mutex> locker(lock);
        if (checkEmpty()) {
            if (emptyCallback)
                emptyCallback();
            const quint64 seen = consumerWakes;
            if (blockEmpty)
                notEmpty.wait(locker, [this, seen] { return !checkEmpty() || consumerWakes != seen; });
        }
        if (checkEmpty())
            return T();
        T head = queue.dequeue();
        if (!checkEnough())
            notFull.notify_all();
        onTake(head);
        return head;
    }

    void clear()
    {
        std::unique_lock<std::mutex> locker(lock);
        notFull.notify_all();
        queue.clear();
        onTake(T());
    }

    // Wakes a consumer waiting on an empty queue without giving it an element (it returns
    // an empty one): lets an owner end the consumer's loop.
    void wakeConsumer()
    {
        std::unique_lock<std::mutex> locker(lock);
        ++consumerWakes;
        notEmpty.notify_all();
    }

    int size() const
    {
        std::unique_lock<std::mutex> locker(lock);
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
    mutable std::mutex lock; // the one lock of every operation
    quint64 consumerWakes = 0;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
    StateCallback emptyCallback;
    StateCallback thresholdCallback;
    StateCallback fullCallback;
};

#endif // CASTVIEW_BLOCKINGQUEUE_H
