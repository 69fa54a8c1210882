#pragma once
// Translation through the chat service the user configured for summaries ("openai" or
// "anthropic"), streamed, with the shared prompt and cleaning. Blocks its thread.

#include <atomic>
#include <chrono>
#include <string>

#include "common/result.h"
#include "runtime/clock.h"
#include "summary/summary_api_config.h"
#include "translation/local_engines.h"

namespace ql::translation {

// A silent service must not stall the single final worker (the chat client alone would
// wait 300 s), so every request is bounded.
struct ChatTranslateLimits {
    std::chrono::milliseconds head{15'000};
    std::chrono::milliseconds between_chunks{15'000};
    std::chrono::milliseconds live_whole{30'000};
    std::chrono::milliseconds free_text_whole{120'000};
    const runtime::Clock* clock = nullptr;
};
void set_chat_translate_limits(ChatTranslateLimits limits);
ChatTranslateLimits chat_translate_limits();

// Checks, in order: direction, endpoint, protocol. The chat client's error comes back
// unchanged. A set cancel flag closes the chat request; the text so far is the answer.
Result<std::string> translate_via_custom_api(const summary::SummaryApiConfig& config, const std::string& text,
                                             const std::string& direction, bool asr_mode, const TokenSink* sink,
                                             const std::atomic<bool>* cancel = nullptr);

}  // namespace ql::translation
