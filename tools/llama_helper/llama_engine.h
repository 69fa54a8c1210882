#pragma once
// The helper's inference: one resident model and one context over llama.cpp, reused from
// request to request. Single-threaded; one instance per process.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct llama_model;
struct llama_context;

namespace ql::llama_helper {

struct GenerateParams {
    std::string prompt{};
    std::uint32_t max_tokens = 0;
    std::uint32_t context_size = 0;
    float temperature = 0.8f;
    std::int32_t top_k = 40;
    float top_p = 0.95f;
    std::vector<std::string> stop_tokens{};
    std::optional<float> repeat_penalty{};
    std::optional<float> frequency_penalty{};
};

struct GenerateOutcome {
    std::string text;          // everything emitted, without the stop string
    std::string error;         // non-empty: the request failed (prompt too long, decode failure)
    std::uint32_t tokens = 0;  // sampled tokens, end-of-generation token excluded
};

class LlamaEngine {
public:
    // Loads the CPU backends beside libggml and sends llama.cpp's own log to stderr at
    // warn level and above.
    LlamaEngine();
    ~LlamaEngine();
    LlamaEngine(const LlamaEngine&) = delete;
    LlamaEngine& operator=(const LlamaEngine&) = delete;

    const std::string& model_path() const { return model_path_; }
    // Loads `path` unless it is already resident (the old model is freed first). Returns
    // the error text, empty on success.
    std::string load_model(const std::string& path);
    // Generates from the resident model; `on_text` gets each piece of whole characters.
    GenerateOutcome generate(const GenerateParams& params, const std::function<void(const std::string&)>& on_text);

private:
    void free_model();

    llama_model* model_ = nullptr;
    llama_context* context_ = nullptr;
    std::uint32_t context_size_ = 0;
    std::string model_path_;
};

}  // namespace ql::llama_helper
