#pragma once

#include "dispatch/registry.h"

namespace ql::retranscription {

// Binds start_retranscription_command, cancel_retranscription_command and
// is_retranscription_in_progress_command.
void register_retranscription_commands(dispatch::Registry& registry);

}  // namespace ql::retranscription
