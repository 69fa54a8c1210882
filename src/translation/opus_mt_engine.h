#pragma once
// A loaded local Chinese-English model: the tokenizer, the encoder and the merged decoder
// (one ONNX Runtime session each, behind a lock of their own) and the generation settings.
// Shared by reference; it does not change after loading.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "translation/opus_tokenizer.h"

namespace Ort {
struct Session;
struct Value;
}

namespace ql::translation {

inline constexpr const char* ENCODER_FILE = "encoder_model_int8.onnx";
inline constexpr const char* DECODER_FILE = "decoder_model_merged_int8.onnx";
inline constexpr const char* TOKENIZER_FILE = "tokenizer.json";
inline constexpr const char* GENERATION_CONFIG_FILE = "generation_config.json";

inline constexpr std::int64_t DEFAULT_DECODER_START_TOKEN_ID = 65000;
inline constexpr std::int64_t DEFAULT_EOS_TOKEN_ID = 0;
// Log target of the engine's lines, shared with its fallback.
inline constexpr const char* ENGINE_LOG_TARGET = "app_lib::translation::engine";

// A failure inside the engine: loading, tokenizing, running the model.
inline Error engine_error(std::string message) { return Error{ErrorKind::Internal, std::move(message)}; }
inline constexpr std::size_t MAX_DECODE_STEPS = 256;

// The decoder's fixed geometry: 6 layers, 8 heads, 64 values per head.
inline constexpr int DECODER_LAYERS = 6;
inline constexpr std::int64_t ATTENTION_HEADS = 8;
inline constexpr std::int64_t HEAD_SIZE = 64;

// A cache entry stays the runtime's own tensor from the step that produced it to the step
// that reads it: the runtime never writes its inputs, so one tensor can feed several steps
// (the encoder entries, a beam's shared prefix) without a copy.
struct CacheTensor {
    std::vector<std::int64_t> shape;
    std::shared_ptr<const Ort::Value> tensor;  // null: an empty tensor of `shape`
};
// Layer L's key at 2L, its value at 2L + 1.
using Cache = std::vector<CacheTensor>;
Cache empty_cache();

struct EncoderOutput {
    std::vector<std::int64_t> hidden_shape;
    std::vector<float> hidden_values;
    std::vector<std::int64_t> attention_mask;
    std::size_t token_count = 0;
};

struct DecoderStepOutput {
    std::vector<float> logits;  // the last position's row
    Cache decoder_cache;
    std::optional<Cache> encoder_cache;  // after a first step only
};

// Reads tokenizer.json, sets a normalizer whose character map is null to null (in memory),
// and builds the tokenizer. Errors carry the Chinese step texts.
Result<std::shared_ptr<const OpusTokenizer>> patch_tokenizer_json(const std::filesystem::path& path);

// The decoder's output names, read from the session once per decoding rather than per step.
struct DecoderOutputNames {
    std::vector<std::string> names;
    std::vector<const char*> pointers;  // into `names`, for the runtime call
};

class OpusMtEngine {
public:
    static Result<std::shared_ptr<OpusMtEngine>> load(const std::filesystem::path& folder);
    ~OpusMtEngine();

    // Fewer than 2 beams decode greedily, more run beam search with that many beams.
    Result<std::string> translate(const std::string& text, unsigned beams);
    // A 3-beam translation, redone on two halves when it comes out suspiciously short.
    Result<std::string> translate_with_fallback(const std::string& text);

    static Result<DecoderStepOutput> decoder_step(Ort::Session& decoder, const EncoderOutput& encoder,
                                                  std::int64_t token, const Cache& decoder_cache,
                                                  const Cache& encoder_cache, bool first_step,
                                                  bool with_encoder_mask);
    // The same step with the names read ahead (output_names_of on this session).
    static Result<DecoderStepOutput> decoder_step(Ort::Session& decoder, const DecoderOutputNames& outputs,
                                                  const EncoderOutput& encoder, std::int64_t token,
                                                  const Cache& decoder_cache, const Cache& encoder_cache,
                                                  bool first_step, bool with_encoder_mask);
    static DecoderOutputNames output_names_of(Ort::Session& decoder);
    Result<std::vector<std::int64_t>> greedy_decode(Ort::Session& decoder, const EncoderOutput& encoder) const;
    Result<std::vector<std::int64_t>> beam_search(Ort::Session& decoder, const EncoderOutput& encoder,
                                                  unsigned beams) const;

    std::int64_t decoder_start_token_id() const { return decoder_start_token_id_; }
    std::int64_t eos_token_id() const { return eos_token_id_; }
    std::size_t max_length() const { return max_length_; }
    bool target_is_chinese() const { return target_is_chinese_; }

private:
    OpusMtEngine() = default;

    std::shared_ptr<const OpusTokenizer> tokenizer_;
    std::unique_ptr<Ort::Session> encoder_;
    std::mutex encoder_mutex_;
    std::unique_ptr<Ort::Session> decoder_;
    std::mutex decoder_mutex_;
    std::int64_t decoder_start_token_id_ = DEFAULT_DECODER_START_TOKEN_ID;
    std::int64_t eos_token_id_ = DEFAULT_EOS_TOKEN_ID;
    std::size_t max_length_ = MAX_DECODE_STEPS;
    bool target_is_chinese_ = true;
};

// Whether a folder path names the Chinese-to-English model ("opus-mt-zh-en" as its last
// component); every other folder translates into Chinese.
bool folder_target_is_chinese(const std::filesystem::path& folder);

}  // namespace ql::translation
