#pragma once
// Jobs that run on the blocking pool; the command that starts one waits on its future.

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "runtime/events.h"

namespace ql::shared {

// prepare_samples_for_recognition on the blocking pool.
std::future<std::vector<float>> spawn_sample_preparation(std::vector<float> samples, std::uint16_t channels);

// The local language model's translation: (text, target language, optional piece sink) →
// the translation or an error text. Installed by translation.
using LocalTranslator = std::function<Result<std::string>(
    const std::string& text, const std::string& target, const std::function<void(const std::string&)>* sink)>;

// Translates free text; with a request id every generated piece is emitted as
// `translate-text-stream` {"delta": piece, "request_id": id}, without one nothing is emitted.
Result<std::string> translate_free_text(const std::string& text, const std::string& target,
                                        const std::optional<std::string>& request_id,
                                        const LocalTranslator& translate, runtime::EventBus& bus);
// The same on the blocking pool.
std::future<Result<std::string>> spawn_free_text_translation(std::string text, std::string target,
                                                             std::optional<std::string> request_id,
                                                             LocalTranslator translate, runtime::EventBus& bus);

}  // namespace ql::shared
