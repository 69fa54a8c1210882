/*
 * Lets the window lookup be replaced while other threads use it: get_window copies it under a
 * shared lock and calls the copy unlocked.
 */
#include "app/dispatch/app_handle.h"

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
        lookup = lookup_;
    }
    return lookup ? lookup(label) : nullptr;
}

}  // namespace ql::dispatch
