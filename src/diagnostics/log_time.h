#pragma once
// Local times of log lines and of the bundle header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ql::diagnostics {

// The instant of a log line's own stamp "[YYYY-mm-dd HH:MM:SS.mmm]" (bytes 0 to 24), in
// milliseconds since the Unix epoch. None for a line without one, and for a local time
// that a daylight-saving change skips or makes ambiguous.
std::optional<std::int64_t> line_stamp_ms(std::string_view line);

// The instant as local "%Y-%m-%d %H:%M:%S" (toward the earlier second); the plain number
// when the calendar cannot show it.
std::string format_local_ms(std::int64_t ms);

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string local_now_text();
std::int64_t now_ms();

}  // namespace ql::diagnostics
