#pragma once
// The pointer-driven move of a page's own window. The window system's move is the shell's,
// which stands below the command registry, so the command is bound here.

#include "common/result.h"

namespace ql::dispatch {
class Window;
}

namespace ql::app {

// Moves the calling window with the pointer; the shell's error text passes through unchanged.
Result<void> start_window_drag(dispatch::Window& window);

}  // namespace ql::app
