#pragma once
// Final transcript lines handed to translation.

#include <cstdint>
#include <optional>
#include <string>

namespace ql::dispatch { class AppHandle; }

namespace ql::translation {

// Queues a final translation job for the line when translation is on and has work for it.
// Never fails towards the caller.
void submit_final_translation(dispatch::AppHandle& app, const std::string& text, std::uint64_t sequence_id,
                              std::optional<std::string> speaker);

}  // namespace ql::translation
