#pragma once
// The three optional steps of microphone processing: gain control, noise suppression and
// loudness normalisation. Off at start, not persisted; only set_audio_processing_flags
// writes them, the capture processing reads them.

#include <optional>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::audio_processing {

bool is_agc_enabled();
bool is_rnnoise_enabled();
bool is_ebu_enabled();

// {"agc":…, "rnnoise":…, "ebu":…}
Result<nlohmann::ordered_json> get_audio_processing_flags();
// Sets each flag that is given and logs it, in the order agc, rnnoise, ebu.
Result<void> set_audio_processing_flags(std::optional<bool> agc, std::optional<bool> rnnoise,
                                        std::optional<bool> ebu);

}  // namespace ql::audio_processing
