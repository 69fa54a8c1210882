#pragma once
// Where this run's log file goes, and pruning of old ones.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ql::app {

inline constexpr std::size_t MAX_LOG_FILES = 30;
inline constexpr const char* LOG_PROBE_FILE = ".quorumlane_log_write_test";

// The candidate base folders, in order: the per-user state folder joined with "quorumlane"
// ($XDG_STATE_HOME/quorumlane). A base that cannot be obtained is left out.
std::vector<std::filesystem::path> log_dir_candidates();

// The first candidate whose "logs" folder can be created and written (probe file).
std::optional<std::filesystem::path> choose_log_dir(const std::vector<std::filesystem::path>& candidates);
std::optional<std::filesystem::path> choose_log_dir();

struct LogFileEntry {
    std::filesystem::file_time_type last_write;
    std::filesystem::path path;
};
// Every entry whose extension is "log" in any letter case.
std::vector<LogFileEntry> list_log_files(const std::filesystem::path& dir);
// Keeps the 30 newest log files (crash files included) and deletes the rest.
void prune_old_logs(const std::filesystem::path& dir);

// "app_YYYYmmdd_HHMMSS.log" for the given start time.
std::string log_file_name(std::chrono::system_clock::time_point start);

}  // namespace ql::app
