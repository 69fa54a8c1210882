/*
 * Holds the shared real clock and a hand-moved one whose waits poll, since moving its time wakes
 * nobody.
 */
#include "runtime/clock.h"

namespace ql::runtime {

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

TimePoint ManualClock::now() const {
    std::lock_guard lock(m_);
    return now_;
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             TimePoint deadline, const std::function<bool()>& ready) const {
    // Neither advance() nor set() notifies `cv`, so a waiter has to look again every 2 ms to see
    // the new time.
    constexpr auto slice = std::chrono::milliseconds(2);
    while (!ready()) {
        if (now() >= deadline) return false;
        cv.wait_for(lock, slice);
    }
    return true;
}

void ManualClock::advance(Duration d) {
    std::lock_guard lock(m_);
    now_ += d;
}

void ManualClock::set(TimePoint t) {
    std::lock_guard lock(m_);
    now_ = t;
}

}  // namespace ql::runtime
