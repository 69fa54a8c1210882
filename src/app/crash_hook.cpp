/*
 * Reports a failure by two routes that produce the same crash text. Exceptions and panics go
 * through report_failure or report_exception into crash_hook, which formats with ordinary strings
 * and reads APP_LOG_FILE at that moment. Fatal signals reach on_fatal_signal, which works from
 * fixed buffers and the globals filled by install_crash_hook, so installation has to come first.
 * Here only the terminate handler ends the process; after a reported panic, control returns to the
 * runtime.
 */
#include "app/crash_hook.h"

#include <cstring>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "app/file_logger.h"
#include "common/log.h"
#include "platform/process/fatal_signals.h"
#include "platform/process/local_time.h"
#include "platform/process/system_facts.h"
#include "runtime/panic.h"
#include "shared/interface_language.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "quorumlane";
constexpr int FATAL_EXIT_CODE = 101;

// Captured at install time so the signal path needs no allocation.
char g_log_path[4096] = {};
char g_crash_dir[4096] = {};
// True only when both the log path and its folder fit their buffers; otherwise a fatal signal
// leaves no crash file.
bool g_have_log_path = false;
int g_log_fd = -1;

// The labels under the failure, in the interface language's order (shared::InterfaceLanguage).
struct CrashLabels {
    const char* version;
    const char* system;
    const char* log;
};
constexpr CrashLabels CRASH_LABELS[] = {
    {"Version: ", "System: ", "Log: "},
    {"版本: ", "系统: ", "日志: "},
    {"版本: ", "系統: ", "日誌: "},
    {"バージョン: ", "システム: ", "ログ: "},
    {"버전: ", "시스템: ", "로그: "},
};

const CrashLabels& crash_labels() { return CRASH_LABELS[static_cast<int>(shared::interface_language())]; }

// Local time to the second, zero-padded: 7:05:02 ends the name in 070502.log. The signal path
// spells out the same name by hand, so change both together.
std::string crash_file_name_now() {
    auto t = platform::safe_local_now();
    return fmt::format("crash_{:04}{:02}{:02}_{:02}{:02}{:02}.log", t.year, t.month, t.day, t.hour, t.minute,
                       t.second);
}

// A fixed-size text builder for the signal path.
struct SafeText {
    char buf[1024];
    std::size_t len = 0;
    // Stops at 1023 characters and drops the rest, which leaves room for the NUL that callers put
    // at buf[len] before they use the text as a C string.
    void add(const char* s) {
        while (*s && len + 1 < sizeof buf) buf[len++] = *s++;
    }
    // Digits are produced lowest first, padded with zeros up to width, then copied backwards: 7
    // with width 2 is held as '7', '0' and added as "07". The loop runs at least once, so 0 still
    // gives a digit.
    void add_num(long v, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0 && n < 20);
        while (n < width) digits[n++] = '0';
        while (n > 0 && len + 1 < sizeof buf) buf[len++] = digits[--n];
    }
};

void on_fatal_signal(int, const char* name) {
    SafeText full;
    full.add("PANIC at ?:0: fatal signal ");
    full.add(name);
    const auto t = platform::safe_local_now();

    // Lines of the first moments may still wait for the log header: they go first.
    write_lines_awaiting_header(g_log_fd);
    if (log::max_level() != log::LevelFilter::Off) {
        SafeText line;
        line.add("[");
        line.add_num(t.year, 4); line.add("-"); line.add_num(t.month, 2); line.add("-"); line.add_num(t.day, 2);
        line.add(" ");
        line.add_num(t.hour, 2); line.add(":"); line.add_num(t.minute, 2); line.add(":"); line.add_num(t.second, 2);
        line.add("."); line.add_num(t.millisecond, 3);
        line.add("] [ERROR] [quorumlane ?:0] ");
        full.buf[full.len] = '\0';
        line.add(full.buf);
        line.add("\n");
        platform::write_fd(2, line.buf, line.len);
        platform::write_fd(g_log_fd, line.buf, line.len);
    }
    // Independent of the log level: with logging off, the crash file is still written.
    if (g_have_log_path) {
        SafeText path;
        path.add(g_crash_dir);
        path.add("crash_");
        path.add_num(t.year, 4); path.add_num(t.month, 2); path.add_num(t.day, 2);
        path.add("_");
        path.add_num(t.hour, 2); path.add_num(t.minute, 2); path.add_num(t.second, 2);
        path.add(".log");
        path.buf[path.len] = '\0';
        SafeText body;
        full.buf[full.len] = '\0';
        body.add(full.buf);
        const CrashLabels& labels = crash_labels();
        body.add("\n\n");
        body.add(labels.version);
        body.add(QL_APP_VERSION "\n");
        body.add(labels.system);
        body.add("linux x86_64\n");
        body.add(labels.log);
        body.add(g_log_path);
        body.add("\n");
        platform::append_raw(path.buf, body.buf, body.len);
        platform::write_fd(2, full.buf, full.len);
        platform::write_fd(2, "\n", 1);
    }
}

[[noreturn]] void on_terminate() {
    // A terminate handler must not return, so the process ends with status 101 once the report is
    // made.
    report_exception(std::current_exception());
    platform::exit_now(FATAL_EXIT_CODE);
}

}  // namespace

std::string crash_file_text(std::string_view full_text, std::string_view log_path) {
    const CrashLabels& labels = crash_labels();
    return fmt::format("{}\n\n{}{}\n{}linux x86_64\n{}{}\n", full_text, labels.version, QL_APP_VERSION, labels.system,
                       labels.log, log_path);
}

void report_failure(const runtime::PanicInfo& info) {
    crash_hook(info.message ? std::optional<std::string_view>(*info.message) : std::nullopt, info.file, info.line);
}

void crash_hook(std::optional<std::string_view> message, std::string_view file, std::uint32_t line) {
    const std::string full = fmt::format("PANIC at {}:{}: {}", file, line,
                                         message ? *message : std::string_view(UNPARSEABLE_PANIC_PAYLOAD));
    if (log::max_level() != log::LevelFilter::Off) log_error(LOG_TARGET, "{}", full);

    // Without APP_LOG_FILE there is no folder to put a crash file in; the echo on standard error
    // is then skipped too, leaving just the log line above.
    if (auto log_path = platform::env_utf8("APP_LOG_FILE")) {
        const auto crash_path = std::filesystem::path(*log_path).parent_path() / crash_file_name_now();
        // Appending keeps two crashes within one second from overwriting each other.
        const std::string text = crash_file_text(full, *log_path);
        platform::append_raw(crash_path.c_str(), text.data(), text.size());
        platform::write_stderr(full + "\n");
    }
}

void report_exception(std::exception_ptr ptr) {
    // std::terminate can run with no exception in flight, for example when a joinable std::thread
    // is destroyed. The report then has no place to name and begins "PANIC at ?:0:".
    if (!ptr) {
        crash_hook(std::string_view("std::terminate called without an active exception"), "?", 0);
        return;
    }
    report_failure(runtime::describe_failure(ptr));
}

void install_crash_hook(int log_fd) {
    g_log_fd = log_fd;
    if (auto p = platform::env_utf8("APP_LOG_FILE"); p && p->size() < sizeof g_log_path - 1) {
        std::strncpy(g_log_path, p->c_str(), sizeof g_log_path - 1);
        std::string dir = std::filesystem::path(*p).parent_path().string();
        // The signal path appends "crash_" directly to this text, so it needs the separator. A
        // bare file name has an empty parent and stays relative to the working directory.
        if (!dir.empty()) dir += '/';
        if (dir.size() < sizeof g_crash_dir - 1) {
            std::strncpy(g_crash_dir, dir.c_str(), sizeof g_crash_dir - 1);
            g_have_log_path = true;
        }
    }
    platform::remember_utc_offset();
    // A failed job or thread loop leaves a crash file too; the process goes on.
    runtime::set_panic_hook([](std::string_view, const runtime::PanicInfo& info) { report_failure(info); });
    std::set_terminate(on_terminate);
    // Comes after the globals are filled, since a signal may arrive as soon as the handler is in
    // place.
    platform::install_fatal_signal_handler(on_fatal_signal);
}

}  // namespace ql::app
