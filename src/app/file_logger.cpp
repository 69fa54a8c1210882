#include "app/file_logger.h"

#include <chrono>

#include "platform/process/local_time.h"

namespace ql::app {

static std::string line_time() { return platform::format_local_time_ms(std::chrono::system_clock::now()); }

std::string file_log_format(const log::Record& r) {
    return fmt::format("[{}] [{}] [{} {}:{}] {}\n", line_time(), log::level_name(r.level),
                       r.target.empty() ? std::string_view("unknown") : r.target,
                       r.file.empty() ? std::string_view("?") : r.file, r.line, r.message);
}

std::string console_log_format(const log::Record& r) {
    return fmt::format("[{}] [{}] [{}] {}\n", line_time(), log::level_name(r.level),
                       r.target.empty() ? std::string_view("unknown") : r.target, r.message);
}

FileLogger::FileLogger(log::LevelFilter level, platform::AppendFile file)
    : level_(level), file_(std::move(file)) {}

bool FileLogger::enabled(log::Level level) const { return log::passes(level, level_); }

void FileLogger::log(const log::Record& record) {
    if (!enabled(record.level)) return;
    const std::string line = file_log_format(record);
    platform::write_stderr(line);
    std::lock_guard lock(mutex_);
    file_.write_all(line);
}

void FileLogger::flush() {}

ConsoleLogger::ConsoleLogger(log::LevelFilter level, std::string_view style)
    : level_(level),
      colour_(style == "always" || (style != "never" && platform::stderr_is_terminal())) {}

void ConsoleLogger::log(const log::Record& record) {
    if (!enabled(record.level)) return;
    std::string line = console_log_format(record);
    if (colour_) {
        static constexpr const char* colours[] = {"", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[35m"};
        const std::string name = fmt::format("[{}]", log::level_name(record.level));
        if (auto pos = line.find(name); pos != std::string::npos)
            line.replace(pos, name.size(), fmt::format("[{}{}\x1b[0m]", colours[static_cast<int>(record.level)],
                                                       log::level_name(record.level)));
    }
    platform::write_stderr(line);
}

}  // namespace ql::app
