#pragma once
// The loggers of the process: the file logger (standard error plus this run's log file)
// and the console fallback used when the log file cannot be opened.

#include <condition_variable>
#include <mutex>
#include <string>

#include "common/log.h"
#include "platform/process/system_facts.h"

namespace ql::app {

// "[time] [LEVEL] [target file:line] message\n"
std::string file_log_format(const log::Record& record);
// "[time] [LEVEL] [target] message\n"
std::string console_log_format(const log::Record& record);

class FileLogger final : public log::Logger {
public:
    FileLogger(log::LevelFilter level, platform::AppendFile file);

    // The process's logger whose file begins with a header that is not ready yet: until
    // write_header(), lines wait in a fixed buffer, in order (a line that does not fit waits for
    // the header instead), and a fatal signal writes them out (write_lines_awaiting_header).
    struct AwaitHeader {};
    FileLogger(log::LevelFilter level, platform::AppendFile file, AwaitHeader);

    bool enabled(log::Level level) const override;
    // The line is formatted whole, then written to standard error and, under the mutex, to
    // the file; once the header is written there is no buffer, so nothing is lost if the
    // process ends abruptly.
    void log(const log::Record& record) override;
    // Writes the header to standard error and the file, then the lines that waited for it.
    void write_header(const std::string& header);
    // Returns once the header and every line before it are written.
    void flush() override;

    int fd() const { return file_.fd(); }

private:
    log::LevelFilter level_;
    std::mutex mutex_;
    std::condition_variable header_written_;
    platform::AppendFile file_;
    bool awaiting_header_ = false;
};

// For the fatal-signal path: writes to `fd` the lines still waiting for the header, if any.
// Takes no lock and allocates nothing.
void write_lines_awaiting_header(int fd);

class ConsoleLogger final : public log::Logger {
public:
    // style: "always" or "never" force the colour choice; anything else colours a terminal.
    ConsoleLogger(log::LevelFilter level, std::string_view style);
    bool enabled(log::Level level) const override { return log::passes(level, level_); }
    void log(const log::Record& record) override;
    void flush() override {}

private:
    log::LevelFilter level_;
    bool colour_;
};

}  // namespace ql::app
