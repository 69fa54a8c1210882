/*
 * Translates one text with a local GGUF model run by the llama helper. Direction and text are
 * checked before the model and helper are looked up, then the prompt and request are built, the
 * answer is awaited and cleaned. Streamed pieces go out raw, so the returned text can differ from
 * the pieces joined together.
 */
#include "translation/hymt2_translation.h"

#include <algorithm>

#include <fmt/format.h>

#include "llama_sidecar/llama_sidecar.h"
#include "translation/llm_prompt.h"
#include "translation/local_engines.h"
#include "translation/translation_plan.h"
#include "translation/unicode_scan.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::translation {
namespace {

// Prompt and output share this window: with the largest budget of 1024 tokens, 3072 remain for the
// prompt.
constexpr std::uint32_t CONTEXT_SIZE = 4096;
constexpr float SAMPLING_TEMPERATURE = 0.3f;
constexpr std::int32_t TOP_K = 20;
constexpr float TOP_P = 0.6f;

}  // namespace

llama_sidecar::LlamaGenerateRequest hymt2_request(std::string_view text, const std::string& prompt,
                                                  std::string_view target_lang, const std::string& model_path,
                                                  bool stream) {
    // Sizes the output by the text alone, not the prompt: 10 characters give 64 tokens, 100 give
    // 200, 600 give 1024.
    const auto chars = char_count(text);
    // Korean output gets stronger penalties against repetition, 1.3 and 0.15 instead of 1.15 and
    // 0.05.
    const bool korean = target_lang == "ko";
    return {
        .prompt = prompt,
        .max_tokens = static_cast<std::uint32_t>(std::min<std::size_t>(std::max<std::size_t>(2 * chars, 64), 1024)),
        .context_size = CONTEXT_SIZE,
        .model_path = model_path,
        .temperature = SAMPLING_TEMPERATURE,
        .top_k = TOP_K,
        .top_p = TOP_P,
        .stop_tokens = {"<\xEF\xBD\x9Chy_User\xEF\xBD\x9C>", "<\xEF\xBD\x9Chy_Assistant\xEF\xBD\x9C>",
                        "<\xEF\xBD\x9Chy_end\xE2\x96\x81of\xE2\x96\x81sentence\xEF\xBD\x9C>", "<|endoftext|>"},
        .repeat_penalty = korean ? 1.3f : 1.15f,
        .frequency_penalty = korean ? 0.15f : 0.05f,
        .stream = stream,
    };
}

Result<std::string> translate_with_hymt2(const std::string& text, const std::string& direction, bool asr_mode,
                                         const TokenSink* sink) {
    auto pair = parse_translation_direction(direction);
    if (!pair) return keyed_error(ErrorKind::InvalidInput, message_keys::UNSUPPORTED_DIRECTION, {{"name", std::string(direction)}});
    const auto& [source, target] = *pair;
    // An error here, whereas translate_text returns the text itself before it gets this far.
    if (source == target) return keyed_error(ErrorKind::InvalidInput, message_keys::SAME_LANGUAGE, {});
    // Comes before the model lookup, so blank text succeeds even with no model installed.
    if (trim(text).empty()) return std::string{};
    auto model = llama_sidecar::find_gguf_model(HYMT2_MODEL_ID);
    if (!model) return keyed_error(ErrorKind::NotFound, message_keys::HYMT2_MISSING, {});
    auto helper = llama_sidecar::locate_llama_helper();
    if (!helper) return keyed_error(ErrorKind::NotFound, message_keys::HELPER_NOT_FOUND, {});
    const std::string prompt = build_translation_prompt(text, source, target, asr_mode);
    const auto request = hymt2_request(text, prompt, target, model->string(),
                                       sink != nullptr);
    llama_sidecar::TokenCallback on_token;
    // Copies just the pointer; the caller's sink must live until generation ends.
    if (sink) on_token = [sink](const std::string& piece) { (*sink)(piece); };
    auto answer = llama_sidecar::llama_generate(*helper, request, on_token);
    if (!answer) return std::move(answer).error();
    // Cleaning needs the whole answer, so it cannot be applied to the pieces.
    return clean_llm_translation(*answer, source, target);
}

}  // namespace ql::translation
