#pragma once
// The process-wide remote-service configuration: the service address and the model chosen
// for each remote feature, kept in memory (each value behind its own lock) and in
// remote_asr_config.json under $XDG_CONFIG_HOME/quorumlane. Any thread may call these.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shared/remote_asr_config.h"

namespace ql::shared {

using shared::RemoteAsrPersistedConfig;

// No address is built in: until the user sets one nothing leaves the machine, the address
// counts as not configured and the API base is absent.
inline constexpr std::string_view DEFAULT_REMOTE_ENDPOINT = "";

inline constexpr const char* REMOTE_ASR_CONFIG_FILE = "remote_asr_config.json";

// Getters: never fail; an unset value is empty text.
std::string remote_endpoint_setting();
// The stored address, else DEFAULT_REMOTE_ENDPOINT. Not trimmed.
std::string remote_endpoint();
bool remote_endpoint_configured();
// remote_endpoint() without trailing "/", then "/v1"; absent while no address is configured.
std::optional<std::string> remote_service_api_base();
std::string remote_asr_mode();
std::string remote_asr_model();
std::string remote_translate_model();
std::string remote_tts_model();
// The stored summary model, else the translate model.
std::string remote_summary_model();
// The stored offline model, else the ASR model unless that is a streaming id, else "".
std::string remote_asr_offline_model();

// Ends in "-realtime" or contains "-streaming" (byte comparison).
bool is_streaming_model_id(std::string_view model);
// Mode "streaming"; any other non-empty mode: false; empty mode: the ASR model's id decides.
bool is_remote_streaming_asr();

// Store unchanged, then rewrite the file; a failed write is logged only.
void set_remote_endpoint(std::string endpoint);
void persist_remote_asr_config(std::string endpoint, std::string model);

// Each present text replaces its value (empty included); then the file is rewritten and
// the write's outcome returned. The values stay changed in memory when the write fails.
struct RemoteModelChoice {
    std::optional<std::string> asr{};
    std::optional<std::string> asr_mode{};
    std::optional<std::string> translate{};
    std::optional<std::string> tts{};
    std::optional<std::string> asr_offline{};
    std::optional<std::string> summary{};
};
Result<void> set_remote_model_choice(const RemoteModelChoice& choice);

// A caller named the remote recognition model explicitly: the trimmed id replaces a stale
// stored one. False (nothing changed) for "", "remote" and the catalogue's
// "qwen3-asr-remote…" entries.
bool sync_explicit_remote_asr_model(std::string_view model);

// $XDG_CONFIG_HOME/quorumlane/remote_asr_config.json ($HOME/.config when unset).
Result<std::filesystem::path> remote_asr_config_path();
// Start-up: reads the file into the seven values; a missing file changes nothing silently,
// an unreadable one is logged.
void load_remote_asr_config();

}  // namespace ql::shared
