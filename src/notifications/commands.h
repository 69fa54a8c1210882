#pragma once
// The fourteen notification commands.

namespace ql::dispatch { class Registry; }

namespace ql::notifications {

void register_notification_commands(dispatch::Registry& registry);

}  // namespace ql::notifications
