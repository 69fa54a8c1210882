#pragma once
// The pause, in seconds, after which the live transcript starts a new paragraph: one of
// 5, 10 or 20, swapped by `set_flow_pause_secs` and read by every flow tick.

#include <atomic>
#include <cstdint>

namespace ql::transcription {

inline constexpr std::uint64_t DEFAULT_FLOW_PAUSE_SECS = 10;

extern std::atomic<std::uint64_t> FLOW_PAUSE_SECS;

// 5, 10 or 20.
constexpr bool is_supported_flow_pause_secs(std::uint64_t secs) { return secs == 5 || secs == 10 || secs == 20; }

}  // namespace ql::transcription
