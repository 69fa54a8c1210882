/*
 * Turns the state of a failing connection into a retry plan and a warning code; the caller keeps
 * the failure count, while ReconnectWarnings keeps its two times between calls.
 */
#include "transcription/streaming_reconnect.h"

#include <algorithm>
#include <array>

namespace ql::transcription {

std::chrono::milliseconds backoff_delay(std::uint32_t failures) {
    static constexpr std::array<std::chrono::milliseconds, 5> delays{
        std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(4000),
        std::chrono::milliseconds(8000), std::chrono::milliseconds(10000)};
    const std::uint32_t index = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 4);
    return delays[index];
}

std::optional<ReconnectPlan> plan_reconnect(std::uint32_t consecutive_failures, bool input_closed, bool ever_connected) {
    const std::uint32_t n = consecutive_failures + 1;
    // The first failure (n = 1) retries in either state. With input open, n = 2 needs
    // ever_connected; with input closed, n = 3 gives up.
    const bool reconnect = input_closed ? n < 3 : (n < 2 || ever_connected);
    if (!reconnect) return std::nullopt;
    return ReconnectPlan{n, backoff_delay(n)};
}

std::optional<const char*> ReconnectWarnings::next(runtime::TimePoint now, std::chrono::seconds spacing,
                                                   std::int64_t& streak_seconds) {
    if (!first_failure_at) first_failure_at = now;
    // A suppressed call changes neither last_warning_at nor streak_seconds, so spacing runs from
    // the last warning sent.
    if (last_warning_at && now - *last_warning_at < spacing) return std::nullopt;
    last_warning_at = now;
    streak_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *first_failure_at).count();
    return streak_seconds == 0 ? "reconnecting" : "reconnecting_long";
}

}  // namespace ql::transcription
