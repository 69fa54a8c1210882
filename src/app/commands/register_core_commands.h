#pragma once

#include "dispatch/registry.h"

namespace ql::app {

// Binds the application core's commands that are built.
void register_core_commands(dispatch::Registry& registry);

}  // namespace ql::app
