/*
 * Maps four command names to the database functions, each of which gets an environment built when
 * the command runs, not at registration. Only initialize_fresh_database uses the application
 * handle, to put the new AppState under management.
 */
#include "database/register_storage_commands.h"

#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "dispatch/registry.h"
#include "database/commands.h"
#include "database/database_env.h"

namespace ql::database {

void register_storage_commands(dispatch::Registry& r) {
    using dispatch::AppHandle;
    using dispatch::RunOn;
    // All four touch files or the pool: they run on the blocking pool.
    r.bind("check_first_launch", [](AppHandle&) { return check_first_launch(default_database_env()); },
           RunOn::Blocking);
    r.bind("get_database_directory", [](AppHandle&) { return get_database_directory(default_database_env()); },
           RunOn::Blocking);
    r.bind("open_database_folder", [](AppHandle&) { return open_database_folder(default_database_env()); },
           RunOn::Blocking);
    r.bind(
        "initialize_fresh_database",
        [](AppHandle& app) {
            // The callback captures app by reference, so it may only be called while this handler
            // is still running.
            return initialize_fresh_database(default_database_env(), [&app](std::shared_ptr<AppState> state) {
                (void)app.state().manage(std::move(state));
            });
        },
        RunOn::Blocking);
}

}  // namespace ql::database
