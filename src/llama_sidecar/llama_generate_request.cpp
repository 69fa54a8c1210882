/*
 * Builds the helper's one-line JSON request and, separately, derives a model name from a file
 * path.
 */
#include "llama_sidecar/llama_generate_request.h"

#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace ql::llama_sidecar {
namespace {

nlohmann::json widened(float f) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(f)) return nullptr;
    return static_cast<double>(f);
}

}  // namespace

std::string llama_request_line(const LlamaGenerateRequest& r) {
    nlohmann::json j;  // std::map underneath: keys come out sorted
    j["type"] = "generate";
    j["prompt"] = r.prompt;
    j["max_tokens"] = r.max_tokens;
    j["context_size"] = r.context_size;
    j["model_path"] = r.model_path;
    j["temperature"] = widened(r.temperature);
    j["top_k"] = r.top_k;
    j["top_p"] = widened(r.top_p);
    j["stop_tokens"] = r.stop_tokens;
    // An unset penalty leaves its key out, which keeps it distinct from a penalty of 0.
    if (r.repeat_penalty) j["repeat_penalty"] = widened(*r.repeat_penalty);
    if (r.frequency_penalty) j["frequency_penalty"] = widened(*r.frequency_penalty);
    if (r.stream) j["stream"] = true;
    // Line breaks inside the prompt are escaped, so the final "\n" is the only one and ends the
    // request.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string llama_model_name(const std::string& model_path) {
    const std::filesystem::path p(model_path);
    // True for a path such as "models/", which ends in a separator.
    if (!p.has_filename()) return model_path;
    return p.filename().stem().string();
}

}  // namespace ql::llama_sidecar
