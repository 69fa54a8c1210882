#pragma once
// The three optional steps of microphone processing, switched at run time, and the environment
// switch that keeps noise suppression off.

#include <optional>
#include <string_view>

namespace ql::audio {

// Process-wide, off at start, not persisted. Gain control and loudness are read when a stream is
// configured; noise suppression again for every microphone block.
bool is_agc_enabled();
bool is_rnnoise_enabled();
bool is_ebu_enabled();

// Stores each given value and logs "Audio processing flag: … = {}" for it, in the order agc,
// rnnoise, ebu; an absent value leaves its flag alone.
void set_audio_processing_flags(std::optional<bool> agc, std::optional<bool> rnnoise, std::optional<bool> ebu);

inline constexpr const char* SKIP_AUDIO_ENHANCEMENT_VAR = "QUORUMLANE_SKIP_AUDIO_ENHANCEMENT";

// True for exactly "1" or four characters equal to "true" ignoring ASCII case ("true " is not).
bool skip_value_counts_as_set(std::string_view value);
// Reads QUORUMLANE_SKIP_AUDIO_ENHANCEMENT; unset or non-UTF-8 counts as not set.
bool skip_audio_enhancement();

}  // namespace ql::audio
