#pragma once
// The small windows that float over the desktop (the floating ball, the subtitle overlay):
// frameless, transparent, always on top, off the task bar, neither minimizable nor
// maximizable, created hidden so their owner places them before they show.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "dispatch/app_handle.h"

namespace ql::dispatch {

// The request with those traits; the caller adds size limits, position, resizing and closing.
WindowRequest floating_window_request(std::string label, std::string page, int width, int height);

// Creates the window; fails with "Failed to create {what} window: {reason}".
Result<std::shared_ptr<Window>> create_floating_window(const AppHandle& app, const WindowRequest& request,
                                                       std::string_view what);

}  // namespace ql::dispatch
