#pragma once
// The database step of the application's start-up and exit. Both run on the main thread,
// which waits for them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "database/database_env.h"
#include "database/manager.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::database {

inline constexpr std::chrono::milliseconds FIRST_LAUNCH_NOTIFY_DELAY{500};
// Sent once when start-up moved an unusable database aside, so the page can say where the
// history went; payload {"backup_path": <text>}.
inline constexpr const char* DATABASE_MOVED_ASIDE_EVENT = "database-moved-aside";

// What the start-up needs of the application shell.
struct StartupHooks {
    // Registers AppState in the shell's managed state (a second registration is dropped).
    std::function<void(std::shared_ptr<AppState>)> manage_state;
    // Sends an event with a null payload to every window; failures are the emitter's own.
    std::function<void(std::string_view event)> emit;
    // Starts a job on the task runtime (the blocking pool: the job sleeps) and returns at once.
    std::function<void(std::function<void()>)> spawn_task;
    // Told the backup's path when the unusable file was moved aside.
    std::function<void(const std::filesystem::path& backup)> history_moved_aside;
    std::chrono::milliseconds first_launch_delay = FIRST_LAUNCH_NOTIFY_DELAY;
};

// Hooks that emit on the process-wide event bus and start jobs on the task pool.
StartupHooks runtime_startup_hooks(std::function<void(std::shared_ptr<AppState>)> manage_state);

// Opens and migrates the database, registers AppState and sends `database-initialized`;
// on a first launch `first-launch-detected` follows after the delay; a file moved aside is
// told through history_moved_aside. The error is the text
// the setup step shows before it ends the process.
Result<void> initialize_database_on_startup(const DatabaseEnv& env, const StartupHooks& hooks);

// The same for the application: registers AppState in the handle's managed state, emits on
// its event bus and spawns on the runtime. The error is the setup step's text.
Result<void> initialize_database_on_startup(dispatch::AppHandle& app);

// The task started on a first launch: waits, then emits `first-launch-detected`.
void emit_first_launch_detected(const StartupHooks& hooks);

// Checkpoints and closes the registered database; state may be null (never registered).
// Never fails.
void cleanup_database_on_exit(const std::shared_ptr<AppState>& state);
// Looks AppState up in the handle's managed state.
void cleanup_database_on_exit(const dispatch::AppHandle& app);

}  // namespace ql::database
