#pragma once
// The steady clock that every wait and deadline is measured on. Production code takes a
// `const Clock&` (default: system_clock()); tests pass a ManualClock and move time by hand.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ql::runtime {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // Waits on `cv` (whose mutex `lock` holds) until `ready()` or until this clock reaches
    // `deadline`. Returns ready(). Spurious wake-ups are handled here.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline, const std::function<bool()>& ready) const = 0;

    TimePoint deadline_in(Duration d) const { return now() + d; }
};

// The real monotonic clock.
class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    TimePoint deadline, const std::function<bool()>& ready) const override {
        return cv.wait_until(lock, deadline, ready);
    }
};

const Clock& system_clock();

// A clock that only moves when told to. Waits on it notice an advance within a few
// milliseconds of real time (they re-check in short slices), so tests stay deterministic
// without sleeping through real time constants.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(1)) : now_(start) {}

    TimePoint now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    TimePoint deadline, const std::function<bool()>& ready) const override;

    void advance(Duration d);
    void set(TimePoint t);

private:
    mutable std::mutex m_;
    TimePoint now_;
};

}  // namespace ql::runtime
