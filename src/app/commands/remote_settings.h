#pragma once
// The recognition language and the remote-service settings as the pages set and read them.
// The remote values live in the transcription subsystem's configuration (and its file);
// the master switch in remote_enabled_flag and settings.json.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "common/result.h"

namespace ql::app {

// Stored unchanged (an empty text too); memory only.
Result<void> set_language_preference(const std::string& language);
// No model: "Qwen/Qwen3-ASR-1.7B". Neither text is trimmed; a failed write is only logged.
Result<void> set_remote_asr_endpoint(const std::string& endpoint, const std::optional<std::string>& model_name);
// {endpoint, customEndpoint, isDefault, model, configured}
Result<nlohmann::ordered_json> get_remote_asr_config();
// Trimmed; blank restores the built-in default.
Result<void> set_remote_endpoint_command(const std::string& endpoint);
// Replies the file write's error, the new values stay in memory regardless.
Result<void> set_remote_model_choice_command(const std::optional<std::string>& asr,
                                             const std::optional<std::string>& asr_mode,
                                             const std::optional<std::string>& translate,
                                             const std::optional<std::string>& tts,
                                             const std::optional<std::string>& asr_offline,
                                             const std::optional<std::string>& summary);
// {asr, asr_offline, translate, summary, tts}
Result<nlohmann::ordered_json> get_remote_model_choice();
// The flag changes first, whatever the store then does; only "remote.enabled" is written.
Result<void> set_remote_enabled(bool enabled, dispatch::AppHandle& app);
Result<bool> get_remote_enabled();

}  // namespace ql::app
