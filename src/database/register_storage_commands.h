#pragma once
// Binds the database commands to the dispatcher.

namespace ql::dispatch {
class Registry;
}

namespace ql::database {

void register_storage_commands(dispatch::Registry& registry);

}  // namespace ql::database
