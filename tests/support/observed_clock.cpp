/*
 * Keeps a hand-advanced time under its own mutex and counts each pass in which a waiter finds its
 * condition unmet and its deadline still ahead. wait_until raises that count and signals it, so a
 * test thread in wait_looks learns that the waiter has seen the current time.
 */
#include "support/observed_clock.h"

namespace ql::test {

runtime::TimePoint ObservedClock::now() const {
    std::lock_guard lock(m_);
    return now_;
}

bool ObservedClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                               runtime::TimePoint deadline, const std::function<bool()>& ready) const {
    // Short slices, as ManualClock: an advance reaches the waiter without a notification.
    constexpr auto slice = std::chrono::milliseconds(2);
    while (!ready()) {
        {
            // Held only for the check, so advance() and looks() can run while the waiter sleeps.
            std::lock_guard own(m_);
            if (now_ >= deadline) return false;
            ++looks_;
        }
        looked_.notify_all();
        cv.wait_for(lock, slice);
    }
    return true;
}

void ObservedClock::advance(runtime::Duration d) {
    std::lock_guard lock(m_);
    now_ += d;
}

std::uint64_t ObservedClock::looks() const {
    std::lock_guard lock(m_);
    return looks_;
}

bool ObservedClock::wait_looks(std::uint64_t since, std::uint64_t more, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_);
    // Compares totals, so looks made before this call count too: since 5 and more 2 are met at 7.
    return looked_.wait_for(lock, limit, [&] { return looks_ >= since + more; });
}

}  // namespace ql::test
