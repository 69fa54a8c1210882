#pragma once
// A private HOME with a log folder whose files are written by the application's own file
// logger; APP_LOG_FILE names the current one.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_home.h"

namespace ql::test {

class LogFolder {
public:
    LogFolder();

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path current() const { return dir_ / "app_current.log"; }

    // Appends one line per message through the file logger (multi-line messages give
    // continuation lines), then sets the file's modification time when given.
    void log(const std::filesystem::path& file, const std::vector<std::string>& messages);
    static void touch(const std::filesystem::path& file, std::chrono::seconds age);
    static void write(const std::filesystem::path& file, const std::string& bytes);

private:
    TempHome home_;
    std::filesystem::path dir_;
    std::optional<ScopedEnv> log_file_;
};

std::string read_text(const std::filesystem::path& file);
// The stamp of the line holding `part` in the file, in ms since the epoch.
std::int64_t stamp_of(const std::filesystem::path& file, const std::string& part);

}  // namespace ql::test
