#pragma once
// Tiny language models for tests, written at test time with ggml's GGUF writer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct gguf_context;
struct ggml_context;

namespace ql::test {

// Writes a one-layer llama model with random weights (fixed by `seed`) and a byte-fallback
// vocabulary that also knows the chat-template markers <|im_start|>, <|im_end|>,
// <start_of_turn> and <end_of_turn> as special tokens. A few hundred kilobytes; loads and
// generates in well under a second. Creates missing parent folders. False when the file
// cannot be written.
struct TinyLlamaOptions {
    std::uint32_t seed = 7;
    // Weights that keep every end-of-generation token far below the others, so generation
    // runs to its token limit (for benchmarks).
    bool endless = false;
};
bool write_tiny_llama_gguf(const std::filesystem::path& path, TinyLlamaOptions options = {});

// The parts every tiny llama model of the tests shares; each writer supplies its own
// vocabulary and weights.

enum class GgufTokenType : std::int32_t { Normal = 1, Unknown = 2, Control = 3, Byte = 6 };

struct GgufVocab {
    std::vector<std::string> texts;
    std::vector<float> scores;
    std::vector<std::int32_t> types;
    // Returns the new token's id.
    std::int64_t add(std::string text, float score, GgufTokenType type);
    // The 256 byte-fallback tokens "<0x00>" … "<0xFF>".
    void add_bytes(float score);
};

// One llama layer of 64 embedding dimensions, 4 heads and a 128-wide feed-forward block, in
// f32. Token 0 is the unknown token and 1 the start token; the end token is the writer's.
class TinyLlamaGguf {
public:
    static constexpr std::int64_t N_EMBD = 64;
    static constexpr std::int64_t N_HEAD = 4;
    static constexpr std::int64_t N_FF = 128;

    TinyLlamaGguf(const char* name, const GgufVocab& vocab, std::uint32_t eos_token_id);
    ~TinyLlamaGguf();
    TinyLlamaGguf(const TinyLlamaGguf&) = delete;
    TinyLlamaGguf& operator=(const TinyLlamaGguf&) = delete;

    // Adds the whole tensor set: norm weights are 1; every other weight is `weight()`, called
    // element by element and tensor by tensor in file order.
    void add_tensors(const std::function<float()>& weight);
    // The data of a tensor added before, row after row of N_EMBD (or N_FF) values.
    float* data(const char* tensor_name);
    // Creates missing parent folders. False when the file cannot be written.
    bool write(const std::filesystem::path& path);

private:
    struct GgufFree {
        void operator()(gguf_context* c) const noexcept;
    };
    struct GgmlFree {
        void operator()(ggml_context* c) const noexcept;
    };
    std::unique_ptr<gguf_context, GgufFree> gguf_;
    std::unique_ptr<ggml_context, GgmlFree> ctx_;
    std::int64_t n_vocab_;
};

}  // namespace ql::test
