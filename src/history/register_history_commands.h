#pragma once
// Binds the history and settings commands to the dispatcher.

namespace ql::dispatch {
class Registry;
}

namespace ql::history {

void register_history_commands(dispatch::Registry& registry);

}  // namespace ql::history
