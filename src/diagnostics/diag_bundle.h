#pragma once
// Diagnostic log bundles: the application's own log files (or files the user picked), each
// cut to a bounded part and masked, in one UTF-8 text with a Chinese header. Blocking file
// reads: call off the user-interface thread. Two bundles may be built at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace ql::diagnostics {

inline constexpr std::uint64_t DEFAULT_LAST_RUNS = 2;
inline constexpr std::uint64_t MAX_BUNDLE_FILES = 20;
inline constexpr std::size_t LOG_TAIL_BYTES = 327'680;
inline constexpr std::size_t PERIOD_EXTRACT_BYTES = 524'288;  // an extract stays below this
inline constexpr std::size_t BUNDLE_LIMIT_BYTES = 1'500'000;   // no file is started past it

struct LastRuns {
    std::uint64_t count;  // 1 to 20
};
struct LastHours {
    std::uint32_t hours;
};
struct RecordingPeriod {
    std::int64_t since_ms;
    std::int64_t until_ms;
};
using DiagLogRange = std::variant<LastRuns, LastHours, RecordingPeriod>;

// The parent of $APP_LOG_FILE (existence not tested), else $XDG_STATE_HOME/quorumlane/logs,
// else "logs" in the working folder, when either is a folder.
std::optional<std::filesystem::path> app_log_dir();

// At most the last 327,680 bytes, starting at a character boundary; invalid UTF-8 becomes
// U+FFFD. The error is the file system's text.
Result<std::string> read_log_tail(const std::filesystem::path& path);

std::string describe_diag_range(const DiagLogRange& range);

// First match wins: since_ms (a period up to until_ms or now), since_hours, else the newest
// max_files (2 when absent, clamped to 1..20). Never fails.
std::string build_diag_log(std::optional<std::uint64_t> max_files, std::optional<std::uint32_t> since_hours,
                           std::optional<std::int64_t> since_ms, std::optional<std::int64_t> until_ms);

// Only files the open dialog returned in this run, or regular ".log" files directly in the
// log folder, are read; any other path gets a "读取失败" section and a Warn line. At most 20
// paths, and no file is started past the bundle limit. Never fails.
std::string build_manual_logs(const std::vector<std::string>& paths);

}  // namespace ql::diagnostics
