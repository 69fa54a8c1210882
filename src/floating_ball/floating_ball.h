#pragma once
// The floating ball window "floating".

namespace ql::dispatch { class AppHandle; }

namespace ql::floating_ball {

// Starts showing the floating ball; reports its own failures; returns at once.
void show_floating_ball_on_startup(dispatch::AppHandle& app);

}  // namespace ql::floating_ball
