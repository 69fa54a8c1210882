#pragma once
// Wall-clock times as text. (Waits and deadlines use the steady runtime::Clock instead.)

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::time {

using SystemTime = std::chrono::system_clock::time_point;  // nanoseconds on Linux

inline SystemTime now() { return std::chrono::system_clock::now(); }

// RFC 3339 in UTC with the offset "+00:00": no fraction when the sub-second part is zero,
// else 3, 6 or 9 digits, the fewest that hold it exactly.
//   2026-07-17T08:30:05+00:00, 2026-07-17T08:30:05.120+00:00, ….123456+00:00
std::string rfc3339_utc(SystemTime t);

// Reads RFC 3339 text ("T"/"t"/" " between date and time, "Z"/"z" or ±HH:MM, any number of
// fraction digits; digits beyond nanoseconds are cut). ErrorKind::InvalidInput otherwise.
Result<SystemTime> parse_rfc3339(std::string_view text);

// strftime patterns, plus "%.3f", "%.6f", "%.9f" for a point and that many digits of the
// second's fraction (cut, not rounded): "%Y-%m-%d %H:%M:%S%.3f" -> 2025-03-01 14:05:09.123.
std::string format_local(SystemTime t, std::string_view pattern);
std::string format_utc(SystemTime t, std::string_view pattern);

// Whole milliseconds / seconds since the Unix epoch, rounded down; 0 before the epoch.
std::uint64_t unix_millis(SystemTime t);
std::uint64_t unix_seconds(SystemTime t);
inline std::uint64_t unix_millis_now() { return unix_millis(now()); }

}  // namespace ql::time
