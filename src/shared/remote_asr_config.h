#pragma once
// The remote-service choices that outlive a restart, as written to and read from their file.
// Carries no credential.

#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::shared {

struct RemoteAsrPersistedConfig {
    std::string endpoint{};
    std::string model{};
    std::string asr_mode{};
    std::string asr_offline_model{};
    std::string translate_model{};
    std::string summary_model{};
    std::string tts_model{};
};

// Two-space-indented object, all seven members in order, no line break after the brace.
std::string write_remote_asr_config(const RemoteAsrPersistedConfig& c);
// endpoint and model required; the others empty when missing; every value a string; a key
// given twice fails; the array form (at least two elements) reads too.
Result<RemoteAsrPersistedConfig> read_remote_asr_config(std::string_view text);

}  // namespace ql::shared
