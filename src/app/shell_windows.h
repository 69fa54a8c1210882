#pragma once
// The shell's windows as commands see them: lookup by label and creation through the
// application handle.

#include "dispatch/app_handle.h"

namespace ql::platform::shell {
class Shell;
}

namespace ql::app {

// Installs the window lookup and factory of `shell` in `app`; `shell` must outlive them
// (uninstall with clear_window_access before it ends).
void install_window_access(dispatch::AppHandle& app, platform::shell::Shell& shell);
void clear_window_access(dispatch::AppHandle& app);

}  // namespace ql::app
