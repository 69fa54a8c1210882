#pragma once

#include "dispatch/registry.h"

namespace ql::app {

// The recognition language, remote-service settings and remote request commands.
void register_remote_commands(dispatch::Registry& r);

}  // namespace ql::app
