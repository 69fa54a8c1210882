#include "translation/custom_api_translation.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "summary/chat_client.h"
#include "translation/llm_prompt.h"
#include "translation/translation_plan.h"
#include "translation/unicode_scan.h"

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
    if (!langs) return Error{ErrorKind::InvalidInput, fmt::format("不支持的翻译方向: {}", direction)};
    if (trim(config.endpoint).empty())
        return Error{ErrorKind::InvalidInput, "自定义 API 未配置端点，请先在会议总结的 API 设置中填写端点地址。"};
    if (config.protocol != "openai" && config.protocol != "anthropic")
        return Error{ErrorKind::InvalidInput,
                     fmt::format("自定义 API 协议不支持（{}），仅支持 OpenAI 兼容 / Anthropic。", config.protocol)};
    const auto& [source, target] = *langs;
    const std::string prompt = build_translation_prompt(text, source, target, asr_mode);

    const ChatTranslateLimits l = chat_translate_limits();
    const summary::ChatStreamLimits limits{.head = l.head,
                                           .between_chunks = l.between_chunks,
                                           .whole = asr_mode ? l.live_whole : l.free_text_whole,
                                           .clock = l.clock};
    static const std::atomic<bool> never_cancelled{false};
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
