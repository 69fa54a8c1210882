/*
 * Finds a folder that can really be written for the logs, names this run's file by its start time,
 * and keeps the number of old files bounded. Problems with single folders or files are passed over
 * instead of reported, so the caller sees just a missing folder or a shorter list.
 */
#include "app/log_files.h"

#include <algorithm>
#include <fstream>

#include "platform/process/local_time.h"
#include "platform/process/system_facts.h"

namespace ql::app {
namespace fs = std::filesystem;

std::vector<fs::path> log_dir_candidates() {
    // Logs are per-user state: never beside the program, whose folder may be a system one.
    std::vector<fs::path> out;
    if (auto state = platform::user_state_home()) out.push_back(*state / "quorumlane");
    return out;
}

std::optional<fs::path> choose_log_dir(const std::vector<fs::path>& candidates) {
    for (const auto& base : candidates) {
        const fs::path dir = base / "logs";
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir, ec)) continue;
        const fs::path probe = dir / LOG_PROBE_FILE;
        {
            // An existing folder may still refuse writes, so a small file is tried. The flush
            // brings out a write error, such as a full disk, before the second check, and the
            // scope closes the file before it is removed.
            std::ofstream f(probe, std::ios::binary | std::ios::trunc);
            if (!f) continue;
            f << "ok";
            f.flush();
            if (!f) continue;
        }
        fs::remove(probe, ec);
        return dir;
    }
    return std::nullopt;
}

std::optional<fs::path> choose_log_dir() { return choose_log_dir(log_dir_candidates()); }

std::vector<LogFileEntry> list_log_files(const fs::path& dir) {
    std::vector<LogFileEntry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string ext = it->path().extension().string();
        // Taken as unsigned char because std::tolower is undefined for negative values, which
        // bytes of non-ASCII names can give.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext != ".log") continue;
        std::error_code tec;
        auto t = it->last_write_time(tec);
        // A file whose time cannot be read is left out, so pruning neither counts nor deletes it.
        if (tec) continue;
        out.push_back({t, it->path()});
    }
    return out;
}

void prune_old_logs(const fs::path& dir) {
    auto files = list_log_files(dir);
    if (files.size() <= MAX_LOG_FILES) return;
    std::stable_sort(files.begin(), files.end(),
                     [](const LogFileEntry& a, const LogFileEntry& b) { return a.last_write > b.last_write; });
    // Newest come first, so with 33 files the indexes 30 to 32, the three oldest, are deleted.
    for (std::size_t i = MAX_LOG_FILES; i < files.size(); ++i) {
        std::error_code ec;
        fs::remove(files[i].path, ec);
    }
}

std::string log_file_name(std::chrono::system_clock::time_point start) {
    return "app_" + platform::format_local_time(start, "%Y%m%d_%H%M%S") + ".log";
}

}  // namespace ql::app
