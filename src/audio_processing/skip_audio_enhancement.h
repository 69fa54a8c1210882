#pragma once
// The environment switch that keeps noise suppression off the microphone whatever the
// processing flags say.

#include <string_view>

namespace ql::audio_processing {

inline constexpr const char* SKIP_AUDIO_ENHANCEMENT_VAR = "QUORUMLANE_SKIP_AUDIO_ENHANCEMENT";

// True for exactly "1" or four characters equal to "true" ignoring ASCII case ("true " is not).
bool skip_value_counts_as_set(std::string_view value);
// Reads QUORUMLANE_SKIP_AUDIO_ENHANCEMENT; unset or non-UTF-8 counts as not set.
bool skip_audio_enhancement();

}  // namespace ql::audio_processing
