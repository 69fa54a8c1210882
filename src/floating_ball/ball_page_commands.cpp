/*
 * Serves two requests from the ball's page: writing a log line, and showing and then focusing the
 * main window. A failed step ends the call, keeping its error kind and prefixing the message with
 * the step that failed.
 */
#include "floating_ball/ball_page_commands.h"

#include <fmt/format.h>

#include "common/log.h"
#include "dispatch/app_handle.h"

namespace ql::floating_ball {

Result<void> floating_ball_diag(const std::string& msg) {
    log_info("app_lib::floating_ball", "[floatprobe] {}", msg);
    return {};
}

Result<void> focus_main_window(dispatch::AppHandle& app) {
    auto window = app.get_window("main");
    if (!window) return Error{ErrorKind::NotFound, "Main window not found"};
    if (auto r = window->show(); !r) {
        return Error{r.error().kind, fmt::format("Failed to show main window: {}", r.error().message)};
    }
    if (auto r = window->set_focus(); !r) {
        return Error{r.error().kind, fmt::format("Failed to focus main window: {}", r.error().message)};
    }
    return {};
}

}  // namespace ql::floating_ball
