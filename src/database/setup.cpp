/*
 * Runs the database step of start-up and exit, with outside effects passed in as StartupHooks
 * callbacks. The AppHandle overload fills the hooks in and calls the DatabaseEnv overload, which
 * checks for a first launch, opens the manager, hands it over as shared AppState and then
 * announces the outcome. Exit looks that same AppState up again and cleans up its database.
 */
#include "database/setup.h"

#include <thread>

#include <fmt/format.h>

#include "dispatch/app_handle.h"
#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "common/log.h"
#include "runtime/events.h"
#include "runtime/tasks.h"
#include "shared/text_utils.h"

namespace ql::database {

namespace {
constexpr const char* LOG_TARGET = "app_lib::database::setup";
constexpr const char* EXIT_LOG_TARGET = "app_lib";

nlohmann::ordered_json moved_aside_payload(const std::filesystem::path& backup) {
    return {{"backup_path", shared::path_text(backup)}};
}
}  // namespace

StartupHooks runtime_startup_hooks(std::function<void(std::shared_ptr<AppState>)> manage_state) {
    StartupHooks hooks;
    hooks.manage_state = std::move(manage_state);
    hooks.emit = [](std::string_view event) { runtime::emit(event, nullptr); };
    hooks.spawn_task = [](std::function<void()> job) { runtime::spawn_blocking(std::move(job)); };
    hooks.history_moved_aside = [](const std::filesystem::path& backup) {
        runtime::emit(DATABASE_MOVED_ASIDE_EVENT, moved_aside_payload(backup));
    };
    return hooks;
}

void emit_first_launch_detected(const StartupHooks& hooks) {
    // Blocks its thread for the whole delay, 500 ms by default, which is why start-up hands it to
    // spawn_task instead of calling it directly.
    std::this_thread::sleep_for(hooks.first_launch_delay);
    if (hooks.emit) hooks.emit("first-launch-detected");
}

Result<void> initialize_database_on_startup(const DatabaseEnv& env, const StartupHooks& hooks) {
    // Asked before open() runs, but acted on only at the end, once the state is registered.
    auto first_launch = DatabaseManager::is_first_launch(env);
    if (!first_launch)
        return Error{first_launch.error().kind,
                     fmt::format("Failed to check first-launch status: {}", first_launch.error().message)};
    auto manager = DatabaseManager::open(env);
    if (!manager)
        return Error{manager.error().kind,
                     fmt::format("Failed to initialize database manager: {}", manager.error().message)};
    // Copied out here because the next statement moves the manager away.
    const auto moved_aside = manager->moved_aside_to();
    // Registered before any event goes out, so a listener that reacts by asking for AppState finds
    // it.
    if (hooks.manage_state) hooks.manage_state(std::make_shared<AppState>(AppState{std::move(*manager)}));
    log_info(LOG_TARGET, "Database initialized successfully");
    if (hooks.emit) hooks.emit("database-initialized");
    if (moved_aside && hooks.history_moved_aside) hooks.history_moved_aside(*moved_aside);
    if (*first_launch) {
        log_info(LOG_TARGET, "First launch detected - will notify window when ready");
        // The hooks are captured by value: the job sleeps and may outlive both this call and the
        // caller's local hooks.
        if (hooks.spawn_task) hooks.spawn_task([hooks] { emit_first_launch_detected(hooks); });
    }
    return {};
}

Result<void> initialize_database_on_startup(dispatch::AppHandle& app) {
    StartupHooks hooks = runtime_startup_hooks(
        [&app](std::shared_ptr<AppState> state) { (void)app.state().manage(std::move(state)); });
    // The emit hook is copied into the delayed first-launch job with this bare pointer, so the bus
    // must outlive that job. Only spawn_task keeps its runtime default.
    runtime::EventBus* bus = &app.events();
    hooks.emit = [bus](std::string_view event) { bus->emit(event, nullptr); };
    hooks.history_moved_aside = [bus](const std::filesystem::path& backup) {
        bus->emit(DATABASE_MOVED_ASIDE_EVENT, moved_aside_payload(backup));
    };
    return initialize_database_on_startup(default_database_env(), hooks);
}

void cleanup_database_on_exit(const dispatch::AppHandle& app) {
    cleanup_database_on_exit(app.state().try_get<AppState>());
}

void cleanup_database_on_exit(const std::shared_ptr<AppState>& state) {
    // Null when start-up never got as far as registering the state, so there is nothing to close.
    if (!state) {
        log_warn(EXIT_LOG_TARGET, "AppState not available for database cleanup (likely first launch)");
        return;
    }
    log_info(EXIT_LOG_TARGET, "Starting database cleanup...");
    state->db.cleanup();
    log_info(EXIT_LOG_TARGET, "Database cleanup completed successfully");
}

}  // namespace ql::database
