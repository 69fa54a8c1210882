#pragma once
// The pause, in seconds, after which the live transcript starts a new paragraph.

#include <atomic>
#include <cstdint>

namespace ql::transcription {

inline constexpr std::uint64_t DEFAULT_FLOW_PAUSE_SECS = 10;

std::atomic<std::uint64_t>& flow_pause_threshold();

}  // namespace ql::transcription
