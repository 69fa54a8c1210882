#pragma once
// The two local engines as the rest of translation calls them: the Chinese-English
// encoder-decoder models (one per direction, loaded on first use) and the Hy-MT2 language
// model run by the helper process. All of these block their thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::translation {

// Receives each generated piece, raw, as it arrives.
using TokenSink = std::function<void(const std::string& piece)>;

// A loaded local model of one direction, shared by reference. Stand-in until the local
// encoder-decoder engine lands: only the calls translation makes are declared.
class OpusMtEngine {
public:
    virtual ~OpusMtEngine() = default;
    virtual Result<std::string> translate(const std::string& text, int beams) = 0;
    virtual Result<std::string> translate_with_fallback(const std::string& text) = 0;
};

// The engine of "zh-en" or "en-zh", loaded on first use.
Result<std::shared_ptr<OpusMtEngine>> get_or_load_opus_engine(std::string_view direction);
// Whether the direction's three required model files exist.
bool opus_model_installed(std::string_view direction);
// Drops both loaded models.
void unload_opus_engines();

// The cleaned translation through the helper; `sink` may be null.
Result<std::string> translate_with_hymt2(const std::string& text, const std::string& direction, bool asr_mode,
                                         const TokenSink* sink);

}  // namespace ql::translation
