#pragma once
// The tokenizer of the local encoder-decoder models, read from their tokenizer.json.
// Only the shape those files have is accepted: an optional precompiled character map
// (possibly followed by the replacement of blank runs), the Metaspace pre-tokenizer and
// decoder, a Unigram model and a template that adds special tokens around the text.
// SentencePiece runs the Unigram model and the character map; this reader turns the
// JSON into the model it loads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.h"

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace ql::translation {

struct TokenEncoding {
    std::vector<std::uint32_t> ids;
    std::vector<std::int64_t> attention_mask;  // one per id; no padding, so all 1
};

class OpusTokenizer {
public:
    // Builds the tokenizer from the bytes of a tokenizer.json. The error is the reason
    // alone (e.g. "unsupported normalizer: NFKC").
    static Result<std::shared_ptr<const OpusTokenizer>> from_json(std::string_view json_text);

    ~OpusTokenizer();
    OpusTokenizer(const OpusTokenizer&) = delete;
    OpusTokenizer& operator=(const OpusTokenizer&) = delete;

    // The text's ids with the template's special tokens added, and its attention mask.
    Result<TokenEncoding> encode(std::string_view text) const;
    // The text of the ids, special tokens left out when `skip_special` is set.
    Result<std::string> decode(const std::vector<std::uint32_t>& ids, bool skip_special) const;

    std::size_t vocab_size() const;

private:
    OpusTokenizer();

    std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
    std::vector<std::uint32_t> prefix_ids_;  // template tokens before the text
    std::vector<std::uint32_t> suffix_ids_;  // and after it
    std::unordered_set<std::uint32_t> special_ids_;
    std::size_t max_length_ = 0;  // the file's truncation; 0: none
};

}  // namespace ql::translation
