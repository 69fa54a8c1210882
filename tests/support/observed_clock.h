#pragma once
// A clock that moves only when told to, as runtime::ManualClock does, and that counts the
// times its waiters looked at it and chose to wait on. A test that must show a waiter is
// still waiting at some clock time waits for such a look instead of sleeping real time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "runtime/clock.h"

namespace ql::test {

class ObservedClock final : public runtime::Clock {
public:
    explicit ObservedClock(runtime::TimePoint start = runtime::TimePoint{} + std::chrono::hours(1)) : now_(start) {}

    runtime::TimePoint now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, runtime::TimePoint deadline,
                    const std::function<bool()>& ready) const override;

    void advance(runtime::Duration d);

    // Looks so far: each is a waiter that found its condition unmet and its deadline not
    // reached at the clock's time then.
    std::uint64_t looks() const;
    // Waits (real time, up to `limit`) until `looks()` has grown by `more` since `since`.
    bool wait_looks(std::uint64_t since, std::uint64_t more,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable looked_;
    runtime::TimePoint now_;
    mutable std::uint64_t looks_ = 0;
};

}  // namespace ql::test
