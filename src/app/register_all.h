#pragma once

#include "dispatch/registry.h"

namespace ql::app {

// Binds every built subsystem's command bodies. Each subsystem adds one call here to its
// own `register_<subsystem>_commands(Registry&)`.
void register_all_commands(dispatch::Registry& registry);

}  // namespace ql::app
