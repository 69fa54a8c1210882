#pragma once
// The `model-loading` event that speech, translation and summary model loads report with.

#include <cstdint>
#include <optional>
#include <string>

#include "common/message.h"

namespace ql::llama_sidecar {

// Sends `model-loading` {model, phase, elapsed_ms (only when given), message and messageKey
// (each only when given)} to all windows through the handle setup gave the language-model helper manager;
// nothing before setup. Never fails the caller.
void emit_model_loading(const std::string& model, const std::string& phase,
                        std::optional<std::uint64_t> elapsed_ms = std::nullopt,
                        std::optional<std::string> message = std::nullopt,
                        std::optional<Message> message_key = std::nullopt);

}  // namespace ql::llama_sidecar
