#ifndef CASTVIEW_PICTUREHOLD_H
#define CASTVIEW_PICTUREHOLD_H

#include <QImage>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace cv {

// Holds converted pictures back by what the cast-back sound path holds right now, so that a
// picture shows about when the sound that arrived with it plays. The program's audio output
// publishes that figure (setSoundDelay, 0 when no sound session plays); each picture keeps
// the figure of its arrival, bounded by kMaxDelay so that a wrong figure cannot stall the
// preview, and a later, smaller figure (the session ended) releases it sooner. Pictures stay
// in order; what is due shows as the newest due picture, the older ones dropped, as the
// preview has always shown the newest picture.
//
// Threads: setSoundDelay from any thread (an atomic); push, takeDue and nextDue from any
// thread (under a mutex).
class PictureHold
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kMaxDelay{150};
    // Most pictures held (about a quarter second at 60 pictures a second); a push beyond it
    // drops the oldest, which a newer one would have replaced on screen anyway.
    static const int kMaxHeld = 16;

    static void setSoundDelay(std::chrono::microseconds delay);
    // The published figure, bounded to 0..kMaxDelay.
    static std::chrono::microseconds soundDelay();

    void push(const QImage& image, Clock::time_point arrival, std::chrono::microseconds delay);
    // The newest picture due by `now` with the figure `current`, and every older one taken
    // out; a null image when none is due.
    QImage takeDue(Clock::time_point now, std::chrono::microseconds current);
    // When the earliest held picture falls due with the figure `current`; false when none is held.
    bool nextDue(std::chrono::microseconds current, Clock::time_point* when) const;
    bool empty() const;

private:
    struct Held {
        QImage image;
        Clock::time_point arrival;
        std::chrono::microseconds delay;
    };
    static Clock::time_point dueOf(const Held& held, std::chrono::microseconds current);

    static std::atomic<long long> publishedDelayUs;
    mutable std::mutex mutex;
    std::deque<Held> held;
};

} // namespace cv

#endif // CASTVIEW_PICTUREHOLD_H
