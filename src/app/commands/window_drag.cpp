/*
 * Passes the drag request and its result straight through the window.
 */
#include "app/commands/window_drag.h"

#include "dispatch/app_handle.h"

namespace ql::app {

Result<void> start_window_drag(dispatch::Window& window) { return window.start_dragging(); }

}  // namespace ql::app
