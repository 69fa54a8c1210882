#include "hymt_toy_gguf.h"

#include <cstdio>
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

}  // namespace

// All layer weights are zero, so each position's hidden state is its own token's
// embedding: the next token is a fixed function of the current one. The embeddings of
// the assistant marker and of "▁Hello" are distinct unit vectors; the output table maps
// the first to "▁Hello" and everything else to the end token, with margins that no
// temperature, top-k/top-p or penalty of the request can overturn.
bool write_hymt_toy_gguf(const std::filesystem::path& path) {
    std::vector<std::string> texts{"<unk>", "<s>", "</s>"};
    std::vector<std::int32_t> types{UNKNOWN, CONTROL, CONTROL};
    const std::string bar = "\xEF\xBD\x9C", block = "\xE2\x96\x81";  // ｜ ▁
    const std::string assistant = "<" + bar + "hy_Assistant" + bar + ">";
    const std::string end = "<" + bar + "hy_end" + block + "of" + block + "sentence" + bar + ">";
    for (const std::string& special : {"<" + bar + "hy_begin" + block + "of" + block + "sentence" + bar + ">",
                                       "<" + bar + "hy_User" + bar + ">", assistant, end}) {
        texts.push_back(special);
        types.push_back(CONTROL);
    }
    const auto assistant_id = static_cast<std::int64_t>(texts.size()) - 2;
    const auto end_id = static_cast<std::int64_t>(texts.size()) - 1;
    char hex[8];
    for (int b = 0; b < 256; ++b) {
        std::snprintf(hex, sizeof hex, "<0x%02X>", b);
        texts.push_back(hex);
        types.push_back(BYTE);
    }
    texts.push_back(block);
    types.push_back(NORMAL);
    texts.push_back(block + "Hello");
    types.push_back(NORMAL);
    const auto hello_id = static_cast<std::int64_t>(texts.size()) - 1;
    for (char c = 'a'; c <= 'z'; ++c) {
        texts.push_back(std::string(1, c));
        types.push_back(NORMAL);
    }
    const auto n_vocab = static_cast<std::int64_t>(texts.size());
    std::vector<float> scores(texts.size(), -1.f);

    gguf_context* gguf = gguf_init_empty();
    gguf_set_val_str(gguf, "general.architecture", "llama");
    gguf_set_val_str(gguf, "general.name", "toy hy-mt2");
    gguf_set_val_u32(gguf, "llama.context_length", 8192);
    gguf_set_val_u32(gguf, "llama.embedding_length", N_EMBD);
    gguf_set_val_u32(gguf, "llama.block_count", 1);
    gguf_set_val_u32(gguf, "llama.feed_forward_length", N_FF);
    gguf_set_val_u32(gguf, "llama.attention.head_count", N_HEAD);
    gguf_set_val_u32(gguf, "llama.attention.head_count_kv", N_HEAD);
    gguf_set_val_u32(gguf, "llama.rope.dimension_count", N_EMBD / N_HEAD);
    gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_str(gguf, "tokenizer.ggml.model", "llama");
    std::vector<const char*> ptrs;
    for (const auto& t : texts) ptrs.push_back(t.c_str());
    gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", ptrs.data(), ptrs.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", static_cast<std::uint32_t>(end_id));
    gguf_set_val_bool(gguf, "tokenizer.ggml.add_bos_token", true);

    ggml_init_params params{.mem_size = 16 * 1024 * 1024, .mem_buffer = nullptr, .no_alloc = false};
    ggml_context* ctx = ggml_init(params);
    auto add = [&](const std::string& name, std::int64_t ne0, std::int64_t ne1, float fill) {
        ggml_tensor* t = ne1 == 0 ? ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0) : ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1);
        ggml_set_name(t, name.c_str());
        auto* data = static_cast<float*>(t->data);
        for (std::int64_t i = 0; i < ggml_nelements(t); ++i) data[i] = fill;
        gguf_add_tensor(gguf, t);
        return data;
    };
    float* embd = add("token_embd.weight", N_EMBD, n_vocab, 0.f);
    add("output_norm.weight", N_EMBD, 0, 1.f);
    float* out = add("output.weight", N_EMBD, n_vocab, 0.f);
    add("blk.0.attn_norm.weight", N_EMBD, 0, 1.f);
    for (const char* w : {"attn_q", "attn_k", "attn_v", "attn_output"})
        add(std::string("blk.0.") + w + ".weight", N_EMBD, N_EMBD, 0.f);
    add("blk.0.ffn_norm.weight", N_EMBD, 0, 1.f);
    add("blk.0.ffn_gate.weight", N_EMBD, N_FF, 0.f);
    add("blk.0.ffn_down.weight", N_FF, N_EMBD, 0.f);
    add("blk.0.ffn_up.weight", N_EMBD, N_FF, 0.f);

    // Dimension 0: the assistant marker; 1: "▁Hello"; 2: every other token.
    for (std::int64_t t = 0; t < n_vocab; ++t) embd[t * N_EMBD + (t == assistant_id ? 0 : t == hello_id ? 1 : 2)] = 1.f;
    out[hello_id * N_EMBD + 0] = 10.f;
    out[end_id * N_EMBD + 1] = 10.f;
    out[end_id * N_EMBD + 2] = 10.f;

    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const bool written = gguf_write_to_file(gguf, path.c_str(), false);
    gguf_free(gguf);
    ggml_free(ctx);
    return written;
}

}  // namespace ql::test
