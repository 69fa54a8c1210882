#pragma once
// Tiny language models for tests, written at test time with ggml's GGUF writer.

#include <cstdint>
#include <filesystem>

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

}  // namespace ql::test
