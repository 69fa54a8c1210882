#pragma once
// What the database start-up needs from its surroundings, gathered so tests can inject
// folders, renames and pauses. The defaults are the real ones.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::database {

inline constexpr const char* DATABASE_FILE_NAME = "meeting_minutes.sqlite";
inline constexpr int RENAME_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds RENAME_RETRY_PAUSE{300};

using AppDataDirResolver = std::function<Result<std::filesystem::path>()>;

struct DatabaseEnv {
    // The per-user application data folder; the error text is embedded by callers.
    AppDataDirResolver resolve_app_data_dir;
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Local time as "%Y%m%d_%H%M%S", for the backup name of an unusable file.
    std::function<std::string()> local_timestamp;
    ConnectOptions connect_options;
    PoolOptions pool_options;
    std::chrono::milliseconds rename_retry_pause = RENAME_RETRY_PAUSE;
};

// The real surroundings: the application data folder of this user, filesystem renames,
// real pauses and the local clock.
DatabaseEnv default_database_env();

}  // namespace ql::database
