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
// is on and the line needs translating, and starts the partial worker when none runs.
// Only the newest partial line is ever translated. The context is not used.
void submit_partial_translation(dispatch::AppHandle& app, const std::string& text, std::uint64_t sequence_id,
                                std::optional<std::string> context = std::nullopt);

// From now on the running partial translation sends no more updates, and the pending one,
// if any, is dropped.
void clear_partial_translation();

}  // namespace ql::translation
