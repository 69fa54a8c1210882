#pragma once
// The owner of the database connection pool: opens `meeting_minutes.sqlite` in the
// application data folder, migrates it, moves an unusable file aside, and at exit
// checkpoints and closes. Every function here blocks (pool, migrations, recovery pauses).

#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.h"
#include "database/database_env.h"
#include "database/sqlite/database_error.h"
#include "database/sqlite/connection_pool.h"
#include "dispatch/managed_state.h"

namespace ql::database {

class DatabaseManager {
public:
    // True when the database file's metadata cannot be read. Creates nothing.
    static Result<bool> is_first_launch(const DatabaseEnv& env);

    // Opens, migrates and, where needed, recovers the database.
    static Result<DatabaseManager> open(const DatabaseEnv& env);

    static Result<ConnectionPool> connect_pool(const std::filesystem::path& file, const DatabaseEnv& env);

    const ConnectionPool& pool() const { return pool_; }

    // WAL checkpoint (truncate), then closes the pool. Never fails.
    void cleanup() const;

    // Where the unusable file went when this open moved it aside and started a fresh one.
    const std::optional<std::filesystem::path>& moved_aside_to() const { return moved_aside_to_; }

    explicit DatabaseManager(ConnectionPool pool, std::optional<std::filesystem::path> moved_aside_to = {})
        : pool_(std::move(pool)), moved_aside_to_(std::move(moved_aside_to)) {}

private:
    ConnectionPool pool_;
    std::optional<std::filesystem::path> moved_aside_to_;
};

// The managed application state through which commands reach the database.
struct AppState {
    DatabaseManager db;
};

// The database file inside the application data folder.
Result<std::filesystem::path> database_file_path(const DatabaseEnv& env);

// The backup name of an unusable file for the given "%Y%m%d_%H%M%S" stamp; an existing
// backup is never overwritten (a "-N" suffix is added until the name is free).
std::filesystem::path unusable_backup_path(const std::filesystem::path& db_file, const std::string& stamp);

}  // namespace ql::database

// The type behind the injected parameter `state`.
QL_MANAGED_STATE_NAME(ql::database::AppState, "AppState")
