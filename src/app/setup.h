#pragma once
// The one-time setup step the shell runs on the main thread before it handles any window or
// page event.

#include <functional>
#include <future>
#include <string>

#include "common/result.h"
#include "dispatch/app_handle.h"
#include "dispatch/registry.h"
#include "database/database_env.h"
#include "runtime/store_registry.h"

namespace ql::app {

inline constexpr int EXIT_CODE_DATABASE_FAILED = 1;

// What the setup step needs of its surroundings; the defaults are the real ones.
struct SetupHooks {
    // Attaches the close handler and the icon to the main window (nothing when it is missing).
    std::function<void()> attach_main_window;
    runtime::StoreRegistry* stores = nullptr;
    database::DatabaseEnv database_env = database::default_database_env();
    // Shows the start-up error and returns when the user dismissed it.
    std::function<void(const std::string& caption, const std::string& text)> show_startup_error;
    // Ends the process at once (no exit clean-up).
    std::function<void(int code)> exit_process;
    // Runs work that the first page does not show (tray, floating ball, overlay, background
    // jobs) on the main thread once the main window has painted its page, so none of it
    // competes with that first paint. Unset: the work runs at once, inside run_setup.
    std::function<void(std::function<void()> work)> after_first_paint;
    // The database initialisation, when it was started before the step (see
    // start_database_initialization); the step waits for it where it would otherwise run it.
    std::shared_future<Result<void>> database_started;
};

// Starts the step's database initialisation (open, migrate, register AppState) on the blocking
// pool, so that its disk work overlaps the shell's start; run_setup waits for it in its place.
// `app` must outlive the job: wait for the result before it goes.
std::shared_future<Result<void>> start_database_initialization(dispatch::AppHandle& app, database::DatabaseEnv env);

// Runs every step in order. Returns only on success; a database that cannot be opened ends
// the process with exit code 1 after the error was shown.
void run_setup(dispatch::AppHandle& app, const SetupHooks& hooks);

// Starts the streaming warm-up task when the remote service is on; otherwise logs and returns.
void warm_remote_streaming_channel();

// The notification start-up task: manager, consent, permission, then into the slot.
void initialize_notifications_on_startup(dispatch::AppHandle& app);

void register_setup_commands(dispatch::Registry& registry);

}  // namespace ql::app
