/*
 * Builds the `model-loading` payload and sends it through the application handle. Optional values
 * that are not given leave their key out instead of writing null.
 */
#include "llama_sidecar/model_loading_events.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "common/keyed_error.h"
#include "common/log.h"
#include "llama_sidecar/llama_helper_manager.h"

namespace ql::llama_sidecar {

void emit_model_loading(const std::string& model, const std::string& phase, std::optional<std::uint64_t> elapsed_ms,
                        std::optional<std::string> message, std::optional<Message> message_key) {
    auto* app = llama_sidecar_app();
    // No handle yet means there is nobody to send to, so the event is dropped and not queued.
    if (!app) return;
    nlohmann::json payload{{"model", model}, {"phase", phase}};  // sorted keys: elapsed_ms, message, messageKey, model, phase
    if (elapsed_ms) payload["elapsed_ms"] = *elapsed_ms;
    if (message) payload["message"] = *message;
    if (message_key) payload["messageKey"] = message_json(*message_key);
    // The helper code calls this while holding its locks and in the middle of a request, so a
    // failed emit is logged instead of unwinding through it.
    try {
        app->events().emit("model-loading", payload);
    } catch (const std::exception& e) {
        log_warn("app_lib::llama_sidecar", "model-loading emit failed: {}", e.what());
    }
}

}  // namespace ql::llama_sidecar
