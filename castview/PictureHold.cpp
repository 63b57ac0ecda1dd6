/*
 * Pictures queue in push order, and due times are recomputed at each query from the stored delay
 * and the caller's figure, so a changed figure needs no rescheduling. The published sound delay is
 * an atomic shared by all instances, outside the queue's mutex. The queue methods never read it
 * themselves; they use the figure passed in.
 */
#include "PictureHold.h"

#include <algorithm>

namespace cv {

std::atomic<long long> PictureHold::publishedDelayUs{0};

void PictureHold::setSoundDelay(std::chrono::microseconds delay)
{
    // Stored unbounded; soundDelay() clamps on reading. Relaxed order suffices because no other
    // data is published with the number.
    publishedDelayUs.store(delay.count(), std::memory_order_relaxed);
}

std::chrono::microseconds PictureHold::soundDelay()
{
    const long long us = publishedDelayUs.load(std::memory_order_relaxed);
    return std::chrono::microseconds(std::clamp<long long>(us, 0, std::chrono::microseconds(kMaxDelay).count()));
}

void PictureHold::push(const QImage& image, Clock::time_point arrival, std::chrono::microseconds delay)
{
    std::lock_guard<std::mutex> locker(mutex);
    if (held.size() >= size_t(kMaxHeld))
        held.pop_front();
    held.push_back({image, arrival, std::clamp<std::chrono::microseconds>(delay, {}, kMaxDelay)});
}

PictureHold::Clock::time_point PictureHold::dueOf(const Held& picture, std::chrono::microseconds current)
{
    // With a stored delay of 100 ms, a current figure of 40 gives arrival + 40 ms, while 130 still
    // gives arrival + 100 ms.
    return picture.arrival + std::min(picture.delay, std::max(current, std::chrono::microseconds {}));
}

QImage PictureHold::takeDue(Clock::time_point now, std::chrono::microseconds current)
{
    std::lock_guard<std::mutex> locker(mutex);
    // The newest due picture; a newer picture may fall due before an older one when the
    // figure shrank between their arrivals, and then the older one is dropped with the rest.
    auto newestDue = held.end();
    for (auto it = held.begin(); it != held.end(); ++it)
        if (dueOf(*it, current) <= now)
            newestDue = it;
    if (newestDue == held.end())
        return {};
    // Copied before the erase, which destroys the entry.
    QImage image = newestDue->image;
    held.erase(held.begin(), newestDue + 1);
    return image;
}

bool PictureHold::nextDue(std::chrono::microseconds current, Clock::time_point* when) const
{
    std::lock_guard<std::mutex> locker(mutex);
    if (held.empty())
        return false;
    Clock::time_point earliest = dueOf(held.front(), current);
    for (const Held& picture : held)
        earliest = std::min(earliest, dueOf(picture, current));
    *when = earliest;
    return true;
}

bool PictureHold::empty() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return held.empty();
}

} // namespace cv
