#pragma once
// The live-translation switch and what the stop sequence asks of the final translation side.
// Stand-in until live translation lands: the switch stays off and the final side is idle.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ql::translation {

// The process-wide switch, read with an atomic load.
bool translation_enabled();

// Blocks until no final job is queued or running (true) or the time-out passes (false).
bool wait_for_final_translations(std::chrono::milliseconds timeout);

// The (sequence id, text) pairs that still lack a final translation, in input order; empty
// with translation off.
std::vector<std::pair<std::uint64_t, std::string>> segments_missing_final_translation(
    const std::vector<std::pair<std::uint64_t, std::string>>& segments);

}  // namespace ql::translation
