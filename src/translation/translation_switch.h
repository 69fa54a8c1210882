#pragma once
// The live-translation switch and what the stop sequence asks of the final translation side.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::translation {

// The process-wide switch, read with an atomic load. Off at every launch, never stored.
bool translation_enabled();

// Sets the switch; switching on submits the live segments not submitted since the session
// began (the back-fill). Switching off only stops new submissions.
Result<void> set_translation_enabled(bool enabled, dispatch::AppHandle& app);

// Blocks until no final job is queued or running (true) or the time-out passes (false).
// Woken by the worker as it goes idle; no polling.
bool wait_for_final_translations(std::chrono::milliseconds timeout);

// The (sequence id, text) pairs that still lack a final translation and would be
// translated, in input order, copied unchanged; empty with translation off.
std::vector<std::pair<std::uint64_t, std::string>> segments_lacking_translation(
    const std::vector<std::pair<std::uint64_t, std::string>>& segments);
// The same, under the name recording control uses.
std::vector<std::pair<std::uint64_t, std::string>> segments_missing_final_translation(
    const std::vector<std::pair<std::uint64_t, std::string>>& segments);

}  // namespace ql::translation
