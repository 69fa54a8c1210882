#pragma once
// `translate_text`: free text from the translation page through the engine in use. With a
// request id, the language-model engines' pieces go out as `translate-text-stream` events
// while they are produced. Blocks its thread.

#include <optional>
#include <string>

#include "common/result.h"
#include "runtime/events.h"

namespace ql::translation {

Result<std::string> translate_text(const std::string& text, const std::string& direction,
                                   const std::optional<std::string>& target,
                                   const std::optional<std::string>& request_id, runtime::EventBus& bus);

// `cancel_translate_text`: ends the chat request of the free-text translation with this id
// (the custom chat-service engine); the other engines run to their end as before.
Result<void> cancel_translate_text(const std::string& request_id);

}  // namespace ql::translation
