#pragma once
// The floating ball window "floating": a small always-on-top window that the page drags and
// resizes through the native side, in physical pixels.

#include <chrono>

#include "dispatch/registry.h"
#include "common/result.h"
#include "runtime/clock.h"

namespace ql::dispatch {
class AppHandle;
class Window;
}  // namespace ql::dispatch

namespace ql::floating_ball {

inline constexpr const char* BALL_LABEL = "floating";

// How long start-up waits before showing the ball.
inline constexpr std::chrono::milliseconds STARTUP_DELAY{600};

Result<void> show_floating_ball_window(dispatch::AppHandle& app);
Result<void> hide_floating_ball_window(dispatch::AppHandle& app);
// Answers the new visibility, so the page's switch can follow it.
Result<bool> toggle_floating_ball(dispatch::AppHandle& app);
bool get_floating_ball_state(dispatch::AppHandle& app);
// Off the main thread: it waits for the main thread, one call at a time.
Result<void> set_floating_ball_compact(dispatch::AppHandle& app, bool compact);
Result<void> floating_ball_drag_begin(dispatch::Window& window);
Result<void> floating_ball_drag_to(dispatch::Window& window, double dx, double dy);
Result<void> floating_ball_drag_end(dispatch::Window& window);

// Starts showing the floating ball STARTUP_DELAY later on `clock`, at the main window's
// top-right corner; reports its own failures; returns at once.
void show_floating_ball_on_startup(dispatch::AppHandle& app, const runtime::Clock& clock = runtime::system_clock());

void register_floating_ball_commands(dispatch::Registry& registry);

}  // namespace ql::floating_ball
