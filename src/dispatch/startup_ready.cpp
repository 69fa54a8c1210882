/*
 * Gives threads a one-way latch to poll or block on, two process-wide instances of it, and a
 * mutex-guarded time point. Raising sets the flag under the mutex and then wakes the waiters;
 * nothing lowers it again, so a wait begun after the raise returns at once.
 */
#include "dispatch/startup_ready.h"

namespace ql::dispatch {

bool ReadySignal::is_ready() const {
    std::lock_guard lock(mutex_);
    return ready_;
}

void ReadySignal::raise() {
    {
        std::lock_guard lock(mutex_);
        ready_ = true;
    }
    cv_.notify_all();
}

bool ReadySignal::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping and after each wake, so neither an earlier raise nor
    // a spurious wake misleads the caller.
    return cv_.wait_for(lock, stop, timeout, [this] { return ready_; });
}

ReadySignal& startup_settings_ready() {
    // Built on the first call; the language makes that initialisation thread-safe.
    static ReadySignal signal;
    return signal;
}

ReadySignal& main_page_painted() {
    static ReadySignal signal;
    return signal;
}

namespace {

std::mutex first_content_mutex;
std::optional<std::chrono::steady_clock::time_point> first_content_at;

}  // namespace

void set_main_page_first_content(std::optional<std::chrono::steady_clock::time_point> at) {
    std::lock_guard lock(first_content_mutex);
    first_content_at = at;
}

std::optional<std::chrono::steady_clock::time_point> main_page_first_content() {
    std::lock_guard lock(first_content_mutex);
    return first_content_at;
}

}  // namespace ql::dispatch
