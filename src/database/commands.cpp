/*
 * Wraps the database operations for the page: each command calls the environment or
 * DatabaseManager and, on failure, puts a phrase naming the failed step before the message. The
 * folder commands work from the resolved path alone, while initialize_fresh_database runs the
 * whole opening procedure and hands the result to the caller's callback.
 */
#include "database/commands.h"

#include <system_error>

#include <fmt/format.h>

#include "common/log.h"

namespace ql::database {

namespace fs = std::filesystem;

namespace {
constexpr const char* LOG_TARGET = "app_lib::database::commands";

// Keeps the kind and prefixes the message, as in "Failed to get app data dir: unknown path: ...".
Error failed(const char* what, const Error& e) {
    return Error{e.kind, fmt::format("{}: {}", what, e.message)};
}
}  // namespace

Result<bool> check_first_launch(const DatabaseEnv& env) {
    auto r = DatabaseManager::is_first_launch(env);
    if (!r) return failed("Failed to check first launch", r.error());
    return *r;
}

Result<std::string> get_database_directory(const DatabaseEnv& env) {
    auto dir = env.resolve_app_data_dir();
    if (!dir) return failed("Failed to get app data dir", dir.error());
    return dir->string();
}

Result<void> open_database_folder(const DatabaseEnv& env, const FolderOpener& open) {
    auto dir = env.resolve_app_data_dir();
    if (!dir) return failed("Failed to get app data dir", dir.error());
    std::error_code ec;
    // An error from status needs no handling of its own: create_directories sets or clears ec
    // itself.
    if (!fs::exists(fs::status(*dir, ec))) {
        fs::create_directories(*dir, ec);
        if (ec) return Error{ErrorKind::Io, fmt::format("Failed to create directory: {}", ec.message())};
    }
    if (auto r = open(*dir); !r) return failed("Failed to open folder", r.error());
    return {};
}

Result<void> initialize_fresh_database(const DatabaseEnv& env,
                                       const std::function<void(std::shared_ptr<AppState>)>& manage_state) {
    log_info(LOG_TARGET, "Initializing fresh database");
    auto manager = DatabaseManager::open(env);
    if (!manager) {
        log_error(LOG_TARGET, "Failed to initialize fresh database: {}", manager.error().message);
        return failed("Failed to initialize database", manager.error());
    }
    // With an empty manage_state the database is still opened and migrated, but no AppState is
    // made.
    if (manage_state) manage_state(std::make_shared<AppState>(AppState{std::move(*manager)}));
    log_info(LOG_TARGET, "Database re-initialized");
    return {};
}

}  // namespace ql::database
