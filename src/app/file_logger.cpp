/*
 * Formats log records and writes them to standard error and, for FileLogger, to the log file. A
 * logger built with AwaitHeader first collects lines in one static buffer; write_header then puts
 * the header and those lines out together, and later lines are written directly. The buffer's size
 * is atomic so that write_lines_awaiting_header can read it from a signal handler without the
 * mutex.
 */
#include "app/file_logger.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/process/local_time.h"

namespace ql::app {

namespace {

// The lines waiting for the header, readable from a signal handler: the first `g_held_size`
// bytes are complete lines (none once the header is written).
char g_held[64 * 1024];
std::atomic<std::size_t> g_held_size{0};

}  // namespace

static std::string line_time() { return platform::format_local_time_ms(std::chrono::system_clock::now()); }

// The time is taken here, so a line held back for the header still shows when it was logged.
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

FileLogger::FileLogger(log::LevelFilter level, platform::AppendFile file, AwaitHeader)
    : level_(level), file_(std::move(file)), awaiting_header_(true) {
    // The buffer is static and shared by every FileLogger, so only one logger may be awaiting its
    // header at a time.
    g_held_size.store(0);
}

bool FileLogger::enabled(log::Level level) const { return log::passes(level, level_); }

void FileLogger::log(const log::Record& record) {
    if (!enabled(record.level)) return;
    const std::string line = file_log_format(record);
    {
        std::unique_lock lock(mutex_);
        if (awaiting_header_) {
            const std::size_t held = g_held_size.load(std::memory_order_relaxed);
            if (held + line.size() <= sizeof g_held) {
                std::memcpy(g_held + held, line.data(), line.size());
                // Published after the copy, with release order, so a reader that acquires the size
                // finds complete lines below it.
                g_held_size.store(held + line.size(), std::memory_order_release);
                return;
            }
            // The wait gives up the mutex, which write_header needs. That call must therefore come
            // from a thread that is not itself waiting here.
            header_written_.wait(lock, [this] { return !awaiting_header_; });
        }
    }
    platform::write_stderr(line);
    std::lock_guard lock(mutex_);
    file_.write_all(line);
}

void FileLogger::write_header(const std::string& header) {
    std::lock_guard lock(mutex_);
    if (!awaiting_header_) return;
    std::string text = header;
    // Setting the size to 0 keeps a later fatal signal from writing these lines a second time.
    text.append(g_held, g_held_size.exchange(0, std::memory_order_acq_rel));
    awaiting_header_ = false;
    // The mutex is still held, so no thread that sees the flag cleared can get its line ahead of
    // the header.
    platform::write_stderr(text);
    file_.write_all(text);
    header_written_.notify_all();
}

void FileLogger::flush() {
    std::unique_lock lock(mutex_);
    header_written_.wait(lock, [this] { return !awaiting_header_; });
}

void write_lines_awaiting_header(int fd) {
    const std::size_t size = g_held_size.load(std::memory_order_acquire);
    if (size == 0) return;
    platform::write_fd(2, g_held, size);
    platform::write_fd(fd, g_held, size);
}

ConsoleLogger::ConsoleLogger(log::LevelFilter level, std::string_view style)
    : level_(level),
      colour_(style == "always" || (style != "never" && platform::stderr_is_terminal())) {}

void ConsoleLogger::log(const log::Record& record) {
    if (!enabled(record.level)) return;
    std::string line = console_log_format(record);
    if (colour_) {
        static constexpr const char* colours[] = {"", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[35m"};
        const std::string name = fmt::format("[{}]", log::level_name(record.level));
        // The first match is the level field, since just the bracketed time stands before it; the
        // same text inside the message stays uncoloured.
        if (auto pos = line.find(name); pos != std::string::npos)
            line.replace(pos, name.size(), fmt::format("[{}{}\x1b[0m]", colours[static_cast<int>(record.level)],
                                                       log::level_name(record.level)));
    }
    platform::write_stderr(line);
}

}  // namespace ql::app
