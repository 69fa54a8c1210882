#pragma once
// Final transcript lines handed to translation.

#include <cstdint>
#include <optional>
#include <string>

namespace ql::dispatch { class AppHandle; }

namespace ql::translation {

// Queues a final translation job for the line when translation is on and the line needs
// translating, and starts the final worker when none runs. Never waits for a translation;
// any thread. A sequence id submitted twice is translated twice. The speaker is not used.
void submit_final_translation(dispatch::AppHandle& app, const std::string& text, std::uint64_t sequence_id,
                              std::optional<std::string> speaker = std::nullopt);

}  // namespace ql::translation
