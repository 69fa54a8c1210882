#pragma once
// Local wall-clock time for log lines and file names.

#include <chrono>
#include <cstddef>
#include <string>

namespace ql::platform {

// strftime-style formatting of the local time; "%f3" is not supported here: callers add
// milliseconds themselves through format_local_time_ms.
std::string format_local_time(std::chrono::system_clock::time_point t, const char* strftime_format);
// "%Y-%m-%d %H:%M:%S.mmm" (the log line time).
std::string format_local_time_ms(std::chrono::system_clock::time_point t);
// "+08:00" style offset of local time from UTC at t.
std::string utc_offset_text(std::chrono::system_clock::time_point t);

// Captures the current UTC offset so that crash_file_stamp can run inside a signal handler.
void remember_utc_offset();
struct CivilTime {
    int year, month, day, hour, minute, second, millisecond;
};
// The local time now, from the offset captured by remember_utc_offset.
// Async-signal-safe: uses only clock_gettime and arithmetic.
CivilTime safe_local_now();

}  // namespace ql::platform
