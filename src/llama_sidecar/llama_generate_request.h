#pragma once
// One generate request for the language-model helper and its protocol line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ql::llama_sidecar {

struct LlamaGenerateRequest {
    std::string prompt{};  // already wrapped in the model's chat template
    std::uint32_t max_tokens = 0;
    std::uint32_t context_size = 0;  // tokens
    std::string model_path{};        // the GGUF file
    float temperature = 0.f;
    std::int32_t top_k = 0;
    float top_p = 0.f;
    std::vector<std::string> stop_tokens{};
    std::optional<float> repeat_penalty{};
    std::optional<float> frequency_penalty{};
    bool stream = false;  // token-by-token output wanted
};

// The compact JSON request line with "\n": keys sorted, floats widened to double in their
// shortest form (0.3 -> 0.30000001192092896), non-finite floats as null, `stream` only when
// true and the penalties only when set.
std::string llama_request_line(const LlamaGenerateRequest& request);

// The model name the helper's events carry: the file name of `model_path` without its last
// extension ("a.b.c.gguf" -> "a.b.c"); the whole path when it has no file name.
std::string llama_model_name(const std::string& model_path);

}  // namespace ql::llama_sidecar
