#pragma once
// How fast a recognition engine turns the example recording into text.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "retranscription/example_audio.h"

namespace ql::retranscription {

struct QuickTranscribeStats {
    double rtf = 0.0;  // processing / audio duration; 0 when the duration is not above 0
    double audio_duration_seconds = 0.0;   // as decoded, before preparation
    double processing_time_seconds = 0.0;  // steady clock, preparation plus recognition
};

// {"rtf", "audio_duration_seconds", "processing_time_seconds"} in that order.
nlohmann::ordered_json to_json(const QuickTranscribeStats& stats);

// `provider` exactly "remote" measures the remote service under "qwen3-asr-remote" whatever
// `model` says; otherwise `model` (none: "sense-voice") picks the engine as quick
// transcription does. The measured span starts once the engine is chosen, so a model loaded on
// demand is not timed. The recognised text is dropped. Blocking.
Result<QuickTranscribeStats> benchmark_asr(const std::optional<std::string>& model,
                                           const std::optional<std::string>& provider,
                                           const ExampleAudioSources& sources = default_example_audio_sources());

}  // namespace ql::retranscription
