/*
 * Holds the callbacks through which commands reach the shell's windows, monitors and quit action.
 * Setters replace a callback under an exclusive lock; the calling methods copy it under a shared
 * lock and run the copy after the lock is released. Until the shell installs them, lookups come
 * back empty, creating a window is an error and quitting does nothing.
 */
#include "dispatch/app_handle.h"

#include <mutex>

namespace ql::dispatch {

void AppHandle::set_window_lookup(WindowLookup lookup) {
    std::unique_lock lock(lookup_mutex_);
    lookup_ = std::move(lookup);
}

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const {
    WindowLookup lookup;
    {
        std::shared_lock lock(lookup_mutex_);
        // Copied so that the call below runs unlocked: a callback that itself calls a setter would
        // otherwise deadlock on lookup_mutex_.
        lookup = lookup_;
    }
    return lookup ? lookup(label) : nullptr;
}

void AppHandle::set_window_factory(WindowFactory factory) {
    std::unique_lock lock(lookup_mutex_);
    factory_ = std::move(factory);
}

Result<std::shared_ptr<Window>> AppHandle::create_window(const WindowRequest& request) const {
    WindowFactory factory;
    {
        std::shared_lock lock(lookup_mutex_);
        factory = factory_;
    }
    if (!factory) return Error{ErrorKind::Unsupported, "no window can be created: the shell is not running"};
    return factory(request);
}

void AppHandle::set_monitor_lookup(MonitorLookup lookup) {
    std::unique_lock lock(lookup_mutex_);
    monitors_ = std::move(lookup);
}

AppHandle::Monitors AppHandle::monitors() const {
    MonitorLookup lookup;
    {
        std::shared_lock lock(lookup_mutex_);
        lookup = monitors_;
    }
    return lookup ? lookup() : Monitors{};
}

void AppHandle::set_quit_handler(std::function<void()> quit) {
    std::unique_lock lock(lookup_mutex_);
    quit_ = std::move(quit);
}

void AppHandle::quit() const {
    std::function<void()> quit;
    {
        std::shared_lock lock(lookup_mutex_);
        quit = quit_;
    }
    if (quit) quit();
}

}  // namespace ql::dispatch
