#include "support/gguf_writer.h"

#include <random>
#include <system_error>
#include <string>
#include <vector>

#include <ggml.h>
#include <gguf.h>

namespace ql::test {
namespace {

constexpr int N_EMBD = 64;
constexpr int N_HEAD = 4;
constexpr int N_FF = 128;

enum TokenType : std::int32_t { NORMAL = 1, UNKNOWN = 2, CONTROL = 3, BYTE = 6 };

struct Vocab {
    std::vector<std::string> text;
    std::vector<float> scores;
    std::vector<std::int32_t> types;
    void add(std::string t, float score, TokenType type) {
        text.push_back(std::move(t));
        scores.push_back(score);
        types.push_back(type);
    }
};

Vocab byte_fallback_vocab() {
    Vocab v;
    v.add("<unk>", 0.f, UNKNOWN);
    v.add("<s>", 0.f, CONTROL);
    v.add("</s>", 0.f, CONTROL);
    for (const char* marker : {"<|im_start|>", "<|im_end|>", "<start_of_turn>", "<end_of_turn>"})
        v.add(marker, 0.f, CONTROL);
    char hex[8];
    for (int b = 0; b < 256; ++b) {
        std::snprintf(hex, sizeof hex, "<0x%02X>", b);
        v.add(hex, 0.f, BYTE);
    }
    v.add("\xE2\x96\x81", -1.f, NORMAL);  // the word-start mark
    for (char c = 'a'; c <= 'z'; ++c) v.add(std::string(1, c), -2.f, NORMAL);
    return v;
}

}  // namespace

bool write_tiny_llama_gguf(const std::filesystem::path& path, TinyLlamaOptions options) {
    const Vocab vocab = byte_fallback_vocab();
    const auto n_vocab = static_cast<std::int64_t>(vocab.text.size());

    gguf_context* gguf = gguf_init_empty();
    gguf_set_val_str(gguf, "general.architecture", "llama");
    gguf_set_val_str(gguf, "general.name", "tiny test llama");
    gguf_set_val_u32(gguf, "llama.context_length", 8192);
    gguf_set_val_u32(gguf, "llama.embedding_length", N_EMBD);
    gguf_set_val_u32(gguf, "llama.block_count", 1);
    gguf_set_val_u32(gguf, "llama.feed_forward_length", N_FF);
    gguf_set_val_u32(gguf, "llama.attention.head_count", N_HEAD);
    gguf_set_val_u32(gguf, "llama.attention.head_count_kv", N_HEAD);
    gguf_set_val_u32(gguf, "llama.rope.dimension_count", N_EMBD / N_HEAD);
    gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_str(gguf, "tokenizer.ggml.model", "llama");
    std::vector<const char*> texts;
    for (const auto& t : vocab.text) texts.push_back(t.c_str());
    gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", texts.data(), texts.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(), vocab.scores.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
    gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", 2);
    gguf_set_val_bool(gguf, "tokenizer.ggml.add_bos_token", true);

    ggml_init_params params{.mem_size = 16 * 1024 * 1024, .mem_buffer = nullptr, .no_alloc = false};
    ggml_context* ctx = ggml_init(params);
    std::mt19937 rng(options.seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    auto add = [&](const std::string& name, std::int64_t ne0, std::int64_t ne1, bool ones) {
        ggml_tensor* t = ne1 == 0 ? ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0) : ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1);
        ggml_set_name(t, name.c_str());
        auto* data = static_cast<float*>(t->data);
        for (std::int64_t i = 0; i < ggml_nelements(t); ++i) data[i] = ones ? 1.f : uniform(rng);
        gguf_add_tensor(gguf, t);
    };
    add("token_embd.weight", N_EMBD, n_vocab, false);
    add("output_norm.weight", N_EMBD, 0, true);
    add("output.weight", N_EMBD, n_vocab, false);
    add("blk.0.attn_norm.weight", N_EMBD, 0, true);
    add("blk.0.attn_q.weight", N_EMBD, N_EMBD, false);
    add("blk.0.attn_k.weight", N_EMBD, N_EMBD, false);
    add("blk.0.attn_v.weight", N_EMBD, N_EMBD, false);
    add("blk.0.attn_output.weight", N_EMBD, N_EMBD, false);
    add("blk.0.ffn_norm.weight", N_EMBD, 0, true);
    add("blk.0.ffn_gate.weight", N_EMBD, N_FF, false);
    add("blk.0.ffn_down.weight", N_FF, N_EMBD, false);
    add("blk.0.ffn_up.weight", N_EMBD, N_FF, false);

    if (options.endless) {
        // Embedding dimension 0 carries a large constant, which dominates that dimension after
        // the final norm; a strongly negative weight there sinks the end-of-generation tokens.
        auto* embd = static_cast<float*>(ggml_get_tensor(ctx, "token_embd.weight")->data);
        auto* out = static_cast<float*>(ggml_get_tensor(ctx, "output.weight")->data);
        for (std::int64_t t = 0; t < n_vocab; ++t) {
            embd[t * N_EMBD] = 100.f;
            out[t * N_EMBD] = vocab.text[t] == "</s>" || vocab.text[t] == "<|im_end|>" || vocab.text[t] == "<end_of_turn>"
                                  ? -20.f
                                  : 0.f;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const bool written = gguf_write_to_file(gguf, path.c_str(), false);
    gguf_free(gguf);
    ggml_free(ctx);
    return written;
}

}  // namespace ql::test
