#include "hymt_toy_gguf.h"

#include <string>

#include "support/gguf_writer.h"

namespace ql::test {

// All layer weights are zero, so each position's hidden state is its own token's
// embedding: the next token is a fixed function of the current one. The embeddings of
// the assistant marker and of "▁Hello" are distinct unit vectors; the output table maps
// the first to "▁Hello" and everything else to the end token, with margins that no
// temperature, top-k/top-p or penalty of the request can overturn.
bool write_hymt_toy_gguf(const std::filesystem::path& path) {
    GgufVocab vocab;
    vocab.add("<unk>", -1.f, GgufTokenType::Unknown);
    vocab.add("<s>", -1.f, GgufTokenType::Control);
    vocab.add("</s>", -1.f, GgufTokenType::Control);
    const std::string bar = "\xEF\xBD\x9C", block = "\xE2\x96\x81";  // ｜ ▁
    vocab.add("<" + bar + "hy_begin" + block + "of" + block + "sentence" + bar + ">", -1.f, GgufTokenType::Control);
    vocab.add("<" + bar + "hy_User" + bar + ">", -1.f, GgufTokenType::Control);
    const auto assistant_id = vocab.add("<" + bar + "hy_Assistant" + bar + ">", -1.f, GgufTokenType::Control);
    const auto end_id =
        vocab.add("<" + bar + "hy_end" + block + "of" + block + "sentence" + bar + ">", -1.f, GgufTokenType::Control);
    vocab.add_bytes(-1.f);
    vocab.add(block, -1.f, GgufTokenType::Normal);
    const auto hello_id = vocab.add(block + "Hello", -1.f, GgufTokenType::Normal);
    for (char c = 'a'; c <= 'z'; ++c) vocab.add(std::string(1, c), -1.f, GgufTokenType::Normal);

    TinyLlamaGguf model("toy hy-mt2", vocab, static_cast<std::uint32_t>(end_id));
    model.add_tensors([] { return 0.f; });

    // Dimension 0: the assistant marker; 1: "▁Hello"; 2: every other token.
    constexpr auto N_EMBD = TinyLlamaGguf::N_EMBD;
    float* embd = model.data("token_embd.weight");
    float* out = model.data("output.weight");
    for (std::int64_t t = 0; t < std::ssize(vocab.texts); ++t)
        embd[t * N_EMBD + (t == assistant_id ? 0 : t == hello_id ? 1 : 2)] = 1.f;
    out[hello_id * N_EMBD + 0] = 10.f;
    out[end_id * N_EMBD + 1] = 10.f;
    out[end_id * N_EMBD + 2] = 10.f;
    return model.write(path);
}

}  // namespace ql::test
