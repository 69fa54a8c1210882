#pragma once
// The reconnect decisions of the remote streaming session, as pure functions of its state.

#include <chrono>
#include <cstdint>
#include <optional>

#include "runtime/clock.h"

namespace ql::transcription {

struct ReconnectPlan {
    std::uint32_t attempt = 0;           // the streak's failure count, this failure included
    std::chrono::milliseconds delay{0};  // back-off before the next attempt
};

// 1000, 2000, 4000, 8000, then 10000 ms for the n-th failure of a streak (n ≥ 1).
std::chrono::milliseconds backoff_delay(std::uint32_t failures);

// After a failed attempt or a broken connection: reconnect while the audio goes on and the
// session ever connected (or this is its first failure); once the audio has ended, until the
// third failure of a streak. None: give up.
std::optional<ReconnectPlan> plan_reconnect(std::uint32_t consecutive_failures, bool input_closed, bool ever_connected);

// Which reconnect warning goes out now, if any: "reconnecting" at the start of a streak,
// "reconnecting_long" later, never two within `spacing`. Updates the two times.
struct ReconnectWarnings {
    std::optional<runtime::TimePoint> first_failure_at;
    std::optional<runtime::TimePoint> last_warning_at;

    // The code to send, or none; `streak_seconds` gets the whole seconds since the streak began.
    std::optional<const char*> next(runtime::TimePoint now, std::chrono::seconds spacing,
                                    std::int64_t& streak_seconds);
};

}  // namespace ql::transcription
