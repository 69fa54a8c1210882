#include "floating_ball/floating_ball.h"

namespace ql::floating_ball {

// The floating ball window is not built yet: nothing to show.
void show_floating_ball_on_startup(dispatch::AppHandle&) {}

}  // namespace ql::floating_ball
