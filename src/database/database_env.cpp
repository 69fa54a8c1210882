/*
 * Wires DatabaseEnv to the real file system, clock and thread sleep; the connection, pool and
 * pause settings keep their defaults.
 */
#include "database/database_env.h"

#include <ctime>
#include <thread>

#include "database/app_data_dir.h"

namespace ql::database {

static std::string local_timestamp_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
    return buf;
}

DatabaseEnv default_database_env() {
    DatabaseEnv env;
    env.resolve_app_data_dir = [] { return resolve_app_data_dir(); };
    // Hands the failure back as a code, not an exception, so the recovery loop can retry.
    env.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
        return ec;
    };
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    env.local_timestamp = local_timestamp_now;
    return env;
}

}  // namespace ql::database
