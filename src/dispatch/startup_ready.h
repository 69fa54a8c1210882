#pragma once
// `startup_settings_ready`: raised once the persisted settings, the remote-service
// configuration and its switch are in place. Once raised it stays raised.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace ql::dispatch {

class ReadySignal {
public:
    bool is_ready() const;
    void raise();
    // True once raised; false when the timeout passed first, or a stop was asked of `stop`.
    bool wait_for(std::chrono::milliseconds timeout, std::stop_token stop = {}) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any cv_;
    bool ready_ = false;
};

ReadySignal& startup_settings_ready();

// Raised once the main window has painted its first page; what that page does not show starts
// after it.
ReadySignal& main_page_painted();

// When the main window's first page first showed content (its first contentful paint), on the
// steady clock: set before main_page_painted is raised, empty when the page did not tell.
void set_main_page_first_content(std::optional<std::chrono::steady_clock::time_point> at);
std::optional<std::chrono::steady_clock::time_point> main_page_first_content();

}  // namespace ql::dispatch
