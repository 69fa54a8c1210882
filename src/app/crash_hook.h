#pragma once
// Fatal errors: an error log line, a crash file beside the log file, an echo on standard
// error. Reached by uncaught exceptions (terminate handler), by fatal signals and by panic().

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/panic.h"

namespace ql::app {

inline constexpr const char* UNPARSEABLE_PANIC_PAYLOAD = "（无法解析的 panic 载荷）";

// An exception that remembers where it was raised, so a crash file can name the place.
using Panic = runtime::Panic;

// message: nullopt when the failure carries no text.
void crash_hook(std::optional<std::string_view> message, std::string_view file, std::uint32_t line);

// crash_hook for a failure described by the runtime (text and, for a Panic, the place).
void report_failure(const runtime::PanicInfo& info);

// Crash file content for a full "PANIC at …" text, labelled in the interface language.
std::string crash_file_text(std::string_view full_text, std::string_view log_path);

// Reports the exception currently being handled (or the one in ptr) through crash_hook.
void report_exception(std::exception_ptr ptr);

// Installs the terminate handler and the fatal-signal handler. Reads APP_LOG_FILE now; it is
// set once before this and never changes. log_fd: the log file for the signal path, or -1.
void install_crash_hook(int log_fd);

}  // namespace ql::app
