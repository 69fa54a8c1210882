#pragma once
// Settings of one Silero session. Durations are exact milliseconds.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace ql::vad {

struct SileroConfig {
    std::uint32_t sample_rate = 16000;             // 8000 or 16000
    float positive_speech_threshold = 0.5f;        // p above this starts speech
    float negative_speech_threshold = 0.35f;       // p below this counts as silence
    std::chrono::milliseconds pre_speech_pad{300};   // taken off the start time
    std::chrono::milliseconds post_speech_pad{400};  // added to the end time
    std::chrono::milliseconds redemption_time{500};  // silence longer than this ends speech
    std::chrono::milliseconds min_speech_time{250};  // speech longer than this is confirmed
};

// The rate check carries the user-visible text "Unsupported sample rate, use 8000 or 16000!".
Result<void> validate(const SileroConfig& config);
std::string to_string(const SileroConfig& config);

}  // namespace ql::vad
