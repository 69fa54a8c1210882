#pragma once
// The two local engines as the rest of translation calls them: the Chinese-English
// encoder-decoder models (one per direction, loaded on first use) and the Hy-MT2 language
// model run by the helper process. All of these block their thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "translation/opus_mt_engine.h"

namespace ql::translation {

// Receives each generated piece, raw, as it arrives.
using TokenSink = std::function<void(const std::string& piece)>;

// The engine of "zh-en" or "en-zh", loaded on first use into its process-wide slot.
Result<std::shared_ptr<OpusMtEngine>> get_or_load_opus_engine(std::string_view direction);
// Whether the direction's three required model files exist.
bool opus_model_installed(std::string_view direction);
// Empties both slots; one "unloaded" event when anything was loaded.
void unload_opus_engines();

// The cleaned translation through the helper; `sink` may be null.
Result<std::string> translate_with_hymt2(const std::string& text, const std::string& direction, bool asr_mode,
                                         const TokenSink* sink);

}  // namespace ql::translation
