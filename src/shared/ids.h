#pragma once
// Request and session ids sent to the remote service. Every id of every kind takes its
// number from one process-wide counter, so no two ids of a process share a number; the
// first carries 1.

#include <cstdint>
#include <string>
#include <string_view>

namespace ql::shared {

// The next counter value (the first is 1). For ids that other code builds with the same rule.
std::uint64_t next_id_number();
// Milliseconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t unix_millis_now();

// "rq-<ms>-<n>"
std::string new_request_id();
// "<prefix>-<ms>-<n>", stored as the current session id ("rec" for a recording, "re" for a
// re-transcription).
std::string begin_session_id(std::string_view prefix);
// "segment-" + a random (version 4) UUID, lower-case: the id of a stored transcript segment.
std::string new_segment_id();
// The stored session id; before any session a fresh "proc-<ms>-<n>" that is not stored.
std::string current_session_id();

}  // namespace ql::shared
