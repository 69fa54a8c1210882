/*
 * Translates text with one streamed chat request. The direction, endpoint and protocol are checked
 * before the prompt is built, so bad settings cost no network call; pieces go to the sink as they
 * arrive, and the full answer is cleaned at the end. The time limits are process-wide, guarded by
 * a mutex and copied at the start of a request.
 */
#include "translation/custom_api_translation.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "summary/chat_client.h"
#include "translation/llm_prompt.h"
#include "translation/translation_plan.h"
#include "translation/unicode_scan.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::translation {
namespace {

constexpr float TEMPERATURE = 0.3f;

std::mutex limits_mutex;
ChatTranslateLimits& stored_limits() {
    static ChatTranslateLimits l;
    return l;
}

}  // namespace

void set_chat_translate_limits(ChatTranslateLimits limits) {
    std::lock_guard lock(limits_mutex);
    stored_limits() = limits;
}

ChatTranslateLimits chat_translate_limits() {
    std::lock_guard lock(limits_mutex);
    return stored_limits();
}

Result<std::string> translate_via_custom_api(const summary::SummaryApiConfig& config, const std::string& text,
                                             const std::string& direction, bool asr_mode, const TokenSink* sink,
                                             const std::atomic<bool>* cancel) {
    auto langs = parse_translation_direction(direction);
    if (!langs) return keyed_error(ErrorKind::InvalidInput, message_keys::UNSUPPORTED_DIRECTION, {{"name", std::string(direction)}});
    if (trim(config.endpoint).empty())
        return keyed_error(ErrorKind::InvalidInput, message_keys::CUSTOM_API_NO_ENDPOINT, {});
    if (config.protocol != "openai" && config.protocol != "anthropic")
        return keyed_error(ErrorKind::InvalidInput, message_keys::CUSTOM_API_PROTOCOL, {{"name", config.protocol}});
    const auto& [source, target] = *langs;
    const std::string prompt = build_translation_prompt(text, source, target, asr_mode);

    // Works on a copy, so a change of limits affects later requests and the mutex is not held
    // while the request runs.
    const ChatTranslateLimits l = chat_translate_limits();
    const summary::ChatStreamLimits limits{.head = l.head,
                                           .between_chunks = l.between_chunks,
                                           .whole = asr_mode ? l.live_whole : l.free_text_whole,
                                           .clock = l.clock};
    // Gives the client a flag to refer to when the caller passes none.
    static const std::atomic<bool> never_cancelled{false};
    // Tolerates a null or empty sink. Pieces are passed on uncleaned, so the streamed text can
    // differ from the returned one.
    const summary::PieceFn on_piece = [sink](const std::string& piece) {
        if (sink && *sink) (*sink)(piece);
    };
    auto answer = summary::stream_chat_request(config, prompt, llm_max_tokens(text), TEMPERATURE,
                                               cancel ? *cancel : never_cancelled,
                                               on_piece, {}, limits);
    if (!answer) return std::move(answer).error();
    return clean_llm_translation(answer->text, source, target);
}

}  // namespace ql::translation
