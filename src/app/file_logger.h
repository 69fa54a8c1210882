#pragma once
// The loggers of the process: the file logger (standard error plus this run's log file)
// and the console fallback used when the log file cannot be opened.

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

    bool enabled(log::Level level) const override;
    // The line is formatted whole, then written to standard error and, under the mutex, to
    // the file; there is no buffer, so nothing is lost if the process ends abruptly.
    void log(const log::Record& record) override;
    void flush() override;

    int fd() const { return file_.fd(); }

private:
    log::LevelFilter level_;
    std::mutex mutex_;
    platform::AppendFile file_;
};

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
