#pragma once
// The single pending partial translation job: the streaming flow hands its open text here,
// each submission replacing the one before.

#include <cstdint>
#include <optional>
#include <string>

namespace ql::dispatch {
class AppHandle;
}

namespace ql::translation {

// Replaces the pending partial job with this text under this sequence id when translation
// is on and has work for it; otherwise does nothing. Never fails towards the caller.
void submit_partial_translation(dispatch::AppHandle& app, const std::string& text, std::uint64_t sequence_id,
                                std::optional<std::string> context = std::nullopt);

// Drops a partial translation under way (when it finishes) and empties the pending slot.
void clear_partial_translation();

}  // namespace ql::translation
