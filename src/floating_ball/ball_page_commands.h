#pragma once
// What the floating ball's page asks of the rest of the program: a line in the log about the
// events it saw, and the main window brought to the front.

#include <string>

#include "common/result.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::floating_ball {

// One Info line "[floatprobe] <msg>" under app_lib::floating_ball.
Result<void> floating_ball_diag(const std::string& msg);
Result<void> focus_main_window(dispatch::AppHandle& app);

}  // namespace ql::floating_ball
