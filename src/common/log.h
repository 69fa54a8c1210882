#pragma once
// The process-wide logging facade. One logger is installed once (the file logger or the
// console fallback); every subsystem writes through log_error … log_trace with its module
// path as the target:
//   constexpr const char* LOG_TARGET = "app_lib::audio::pipeline";
//   log_info(LOG_TARGET, "opened '{}' at {} Hz", name, rate);

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace ql::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
enum class LevelFilter : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

const char* level_name(Level level);  // "ERROR", "WARN", …

// A record passes a filter when its level is not more detailed than the filter.
constexpr bool passes(Level level, LevelFilter filter) {
    return static_cast<int>(level) <= static_cast<int>(filter);
}

struct Record {
    Level level = Level::Info;
    std::string_view target;   // module path; empty = absent
    std::string_view file;     // source file; empty = absent
    std::uint32_t line = 0;    // 0 = absent
    std::string_view message;
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() = 0;
};

// Installs the process-wide logger. Only the first call takes effect; later loggers are
// dropped and false is returned.
bool set_logger(std::unique_ptr<Logger> logger);
Logger* logger();

void set_max_level(LevelFilter filter);
LevelFilter max_level();

// Parses the six level words in any letter case.
bool parse_level_filter(std::string_view text, LevelFilter& out);

// Hands a record to the installed logger and to every active capture, if it passes the
// process-wide maximum level. Never fails the caller.
void dispatch(const Record& record);

// Collects records for tests, independent of the installed logger. Records are taken
// whenever they pass the process-wide maximum level.
class Capture {
public:
    struct Line {
        Level level;
        std::string target;
        std::string message;
    };
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    std::vector<std::string> messages() const;
    bool contains(std::string_view message_part) const;
    void clear();

    void record(const Record& r);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

template <class... Args>
struct FormatAt {
    fmt::format_string<Args...> fmt;
    std::source_location loc;
    template <class S>
    consteval FormatAt(const S& s, std::source_location l = std::source_location::current())
        : fmt(s), loc(l) {}
};

template <class... Args>
void write(Level level, std::string_view target, FormatAt<std::type_identity_t<Args>...> f,
           Args&&... args) {
    if (!passes(level, max_level())) return;
    std::string message;
    try {
        message = fmt::format(f.fmt, std::forward<Args>(args)...);
    } catch (...) {
        message = "<log message could not be formatted>";
    }
    dispatch(Record{level, target, f.loc.file_name(), static_cast<std::uint32_t>(f.loc.line()),
                    message});
}

}  // namespace ql::log

namespace ql {

template <class... Args>
void log_error(std::string_view target, log::FormatAt<std::type_identity_t<Args>...> f, Args&&... a) {
    log::write<Args...>(log::Level::Error, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void log_warn(std::string_view target, log::FormatAt<std::type_identity_t<Args>...> f, Args&&... a) {
    log::write<Args...>(log::Level::Warn, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void log_info(std::string_view target, log::FormatAt<std::type_identity_t<Args>...> f, Args&&... a) {
    log::write<Args...>(log::Level::Info, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void log_debug(std::string_view target, log::FormatAt<std::type_identity_t<Args>...> f, Args&&... a) {
    log::write<Args...>(log::Level::Debug, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void log_trace(std::string_view target, log::FormatAt<std::type_identity_t<Args>...> f, Args&&... a) {
    log::write<Args...>(log::Level::Trace, target, f, std::forward<Args>(a)...);
}

}  // namespace ql

// Programmer errors only: logs, then aborts (through the crash hook).
#define QL_ASSERT(cond)                                                                   \
    do {                                                                                  \
        if (!(cond)) ::ql::log::assert_failed(#cond, __FILE__, __LINE__);                 \
    } while (0)

namespace ql::log {
[[noreturn]] void assert_failed(const char* expr, const char* file, int line);
}
