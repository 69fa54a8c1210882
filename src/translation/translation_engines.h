#pragma once
// The one table through which the queues and the free-text command reach the engines, so
// tests can put scripted engines in their place. Each entry blocks its thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "summary/summary_api_config.h"
#include "translation/local_engines.h"
#include "translation/remote_translation.h"

namespace ql::translation {

struct TranslationEngines {
    std::function<Result<RemoteTranslation>(const std::string& text, const std::string& direction, bool asr_mode,
                                            std::uint32_t max_retries, const TokenSink* sink)>
        remote;
    std::function<Result<std::string>(const summary::SummaryApiConfig& config, const std::string& text,
                                      const std::string& direction, bool asr_mode, const TokenSink* sink,
                                      const std::atomic<bool>* cancel)>
        custom_api;
    std::function<Result<std::string>(const std::string& text, const std::string& direction, bool asr_mode,
                                      const TokenSink* sink)>
        hymt2;
    // The local model of the direction, loaded on first use, with this many beams.
    std::function<Result<std::string>(const std::string& direction, const std::string& text, int beams)> opus;
    std::function<Result<std::string>(const std::string& direction, const std::string& text)> opus_with_fallback;
    std::function<bool(std::string_view direction)> opus_installed;
    std::function<void()> unload_opus;
    std::function<bool()> hymt2_present;
};

// The real engines.
TranslationEngines default_translation_engines();

// The table in force; a snapshot that stays valid while the table is replaced.
std::shared_ptr<const TranslationEngines> translation_engines();
void set_translation_engines(TranslationEngines engines);

}  // namespace ql::translation
