#pragma once
// The stored form of a UTC instant: RFC 3339 with "+00:00" and a fraction of 0, 3, 6 or 9
// digits (the shortest that holds the value), so sorting the text sorts by time.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ql::database {

using DateTimeUtc = std::chrono::sys_time<std::chrono::nanoseconds>;

DateTimeUtc now_utc();

// e.g. 2026-07-17T08:30:05.120+00:00
std::string format_date_time_utc(DateTimeUtc t);

// Accepts RFC 3339 (any offset), "YYYY-MM-DD HH:MM[:SS[.fff]]" with "T" or a space, no zone,
// "Z" or a numeric offset, and Unix seconds as integer text. None when nothing fits.
std::optional<DateTimeUtc> parse_date_time_utc(std::string_view text);
// True when `text` is already what format_date_time_utc writes for the instant it names,
// so a stored value can be passed on without a parse and a format.
bool is_formatted_date_time_utc(std::string_view text);
DateTimeUtc from_unix_seconds(std::int64_t seconds);
DateTimeUtc from_julian_day(double day);

}  // namespace ql::database
