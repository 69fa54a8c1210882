/*
 * Builds a one-layer llama model in memory and saves it as a GGUF file. The vocabulary is filled
 * first, since insertion order fixes the token ids; the model's constructor turns it into
 * metadata, then the tensors are added and the file is written. Metadata and tensor values live in
 * two separate contexts. The first keeps pointers into the second, so values can still be changed
 * between adding the tensors and writing.
 */
#include "support/gguf_writer.h"

#include <cstdio>
#include <random>
#include <system_error>

#include <ggml.h>
#include <gguf.h>

namespace ql::test {

// The three vectors grow together, so one index finds a token's text, score and type. That index
// is the id, starting at 0.
std::int64_t GgufVocab::add(std::string text, float score, GgufTokenType type) {
    texts.push_back(std::move(text));
    scores.push_back(score);
    types.push_back(static_cast<std::int32_t>(type));
    return static_cast<std::int64_t>(texts.size()) - 1;
}

void GgufVocab::add_bytes(float score) {
    // A text such as "<0x0A>" takes six characters and a terminating zero, which fits in eight
    // bytes.
    char hex[8];
    for (int b = 0; b < 256; ++b) {
        std::snprintf(hex, sizeof hex, "<0x%02X>", b);
        add(hex, score, GgufTokenType::Byte);
    }
}

void TinyLlamaGguf::GgufFree::operator()(gguf_context* c) const noexcept { gguf_free(c); }
void TinyLlamaGguf::GgmlFree::operator()(ggml_context* c) const noexcept { ggml_free(c); }

// Takes the vocabulary as it stands: tokens added to `vocab` later reach neither the metadata nor
// the tensor shapes. Ids 0 and 1 are written as the unknown and start tokens, so the caller must
// add those two first, in that order.
TinyLlamaGguf::TinyLlamaGguf(const char* name, const GgufVocab& vocab, std::uint32_t eos_token_id)
    : gguf_(gguf_init_empty()),
      ctx_(ggml_init({.mem_size = 16 * 1024 * 1024, .mem_buffer = nullptr, .no_alloc = false})),
      n_vocab_(static_cast<std::int64_t>(vocab.texts.size())) {
    gguf_context* g = gguf_.get();
    gguf_set_val_str(g, "general.architecture", "llama");
    gguf_set_val_str(g, "general.name", name);
    gguf_set_val_u32(g, "llama.context_length", 8192);
    gguf_set_val_u32(g, "llama.embedding_length", N_EMBD);
    gguf_set_val_u32(g, "llama.block_count", 1);
    gguf_set_val_u32(g, "llama.feed_forward_length", N_FF);
    gguf_set_val_u32(g, "llama.attention.head_count", N_HEAD);
    gguf_set_val_u32(g, "llama.attention.head_count_kv", N_HEAD);
    // Each head rotates its own share of the embedding: 64 / 4 = 16 dimensions.
    gguf_set_val_u32(g, "llama.rope.dimension_count", N_EMBD / N_HEAD);
    gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
    // These pointers borrow from `vocab`; gguf copies the strings, so the list need not outlive
    // the constructor.
    std::vector<const char*> texts;
    for (const auto& t : vocab.texts) texts.push_back(t.c_str());
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", texts.data(), texts.size());
    gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(), vocab.scores.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
    gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", eos_token_id);
    gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
}

TinyLlamaGguf::~TinyLlamaGguf() = default;

void TinyLlamaGguf::add_tensors(const std::function<float()>& weight) {
    // A second size of 0 asks for a one-dimensional tensor. Norm tensors skip `weight` and so use
    // up no random numbers; reordering the calls below would give the other tensors different
    // values for the same seed.
    auto add = [&](const std::string& name, std::int64_t ne0, std::int64_t ne1, bool norm) {
        ggml_tensor* t = ne1 == 0 ? ggml_new_tensor_1d(ctx_.get(), GGML_TYPE_F32, ne0)
                                  : ggml_new_tensor_2d(ctx_.get(), GGML_TYPE_F32, ne0, ne1);
        // gguf_add_tensor takes the name from the tensor, so it has to be set before.
        ggml_set_name(t, name.c_str());
        auto* values = static_cast<float*>(t->data);
        for (std::int64_t i = 0; i < ggml_nelements(t); ++i) values[i] = norm ? 1.f : weight();
        gguf_add_tensor(gguf_.get(), t);
    };
    add("token_embd.weight", N_EMBD, n_vocab_, false);
    add("output_norm.weight", N_EMBD, 0, true);
    add("output.weight", N_EMBD, n_vocab_, false);
    add("blk.0.attn_norm.weight", N_EMBD, 0, true);
    for (const char* w : {"attn_q", "attn_k", "attn_v", "attn_output"})
        add(std::string("blk.0.") + w + ".weight", N_EMBD, N_EMBD, false);
    add("blk.0.ffn_norm.weight", N_EMBD, 0, true);
    add("blk.0.ffn_gate.weight", N_EMBD, N_FF, false);
    add("blk.0.ffn_down.weight", N_FF, N_EMBD, false);
    add("blk.0.ffn_up.weight", N_EMBD, N_FF, false);
}

// Needs the exact name of a tensor that add_tensors has already created, because the lookup result
// is dereferenced directly.
float* TinyLlamaGguf::data(const char* tensor_name) {
    return static_cast<float*>(ggml_get_tensor(ctx_.get(), tensor_name)->data);
}

bool TinyLlamaGguf::write(const std::filesystem::path& path) {
    std::error_code ec;
    // The error code only keeps this from throwing; a folder that could not be made shows up as
    // the failed write below.
    std::filesystem::create_directories(path.parent_path(), ec);
    return gguf_write_to_file(gguf_.get(), path.c_str(), false);
}

bool write_tiny_llama_gguf(const std::filesystem::path& path, TinyLlamaOptions options) {
    GgufVocab vocab;
    // The order matters: these become ids 0, 1 and 2, matching the constructor's fixed ids and the
    // end token 2 passed below.
    vocab.add("<unk>", 0.f, GgufTokenType::Unknown);
    vocab.add("<s>", 0.f, GgufTokenType::Control);
    vocab.add("</s>", 0.f, GgufTokenType::Control);
    for (const char* marker : {"<|im_start|>", "<|im_end|>", "<start_of_turn>", "<end_of_turn>"})
        vocab.add(marker, 0.f, GgufTokenType::Control);
    vocab.add_bytes(0.f);
    vocab.add("\xE2\x96\x81", -1.f, GgufTokenType::Normal);  // the word-start mark
    for (char c = 'a'; c <= 'z'; ++c) vocab.add(std::string(1, c), -2.f, GgufTokenType::Normal);

    TinyLlamaGguf model("tiny test llama", vocab, 2);
    std::mt19937 rng(options.seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    model.add_tensors([&] { return uniform(rng); });

    if (options.endless) {
        // Embedding dimension 0 carries a large constant, which dominates that dimension after
        // the final norm; a strongly negative weight there sinks the end-of-generation tokens.
        constexpr auto N_EMBD = TinyLlamaGguf::N_EMBD;
        // Row t starts at t * 64, so that index is its dimension 0. If only that dimension
        // counted, the root mean square would be 100 / 8 = 12.5 and the normalised value 8; a
        // weight of -20 then adds about -160 to an end token's score, and a weight of 0 adds
        // nothing.
        float* embd = model.data("token_embd.weight");
        float* out = model.data("output.weight");
        for (std::int64_t t = 0; t < std::ssize(vocab.texts); ++t) {
            const std::string& text = vocab.texts[t];
            embd[t * N_EMBD] = 100.f;
            out[t * N_EMBD] = text == "</s>" || text == "<|im_end|>" || text == "<end_of_turn>" ? -20.f : 0.f;
        }
    }
    return model.write(path);
}

}  // namespace ql::test
