#ifndef TESTUTIL_DEADLINE_H
#define TESTUTIL_DEADLINE_H

// For calls that must come back: a call stuck on the test's own thread cannot be abandoned,
// and would hold the test program until the suite's time-out. A Deadline watches from a
// thread of its own and ends the program with the call's name when the scope it guards has
// not been left within the time.
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testutil {

class Deadline
{
public:
    Deadline(const char* what, int ms)
        : watch([this, what, ms] {
            std::unique_lock<std::mutex> guard(lock);
            if (!left.wait_for(guard, std::chrono::milliseconds(ms), [this] { return done; }))
                qFatal("%s did not come back within %d ms", what, ms);
        })
    {
    }
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        left.notify_all();
        watch.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    std::mutex lock;
    std::condition_variable left;
    bool done = false;
    std::thread watch;
};

} // namespace testutil

#endif // TESTUTIL_DEADLINE_H
