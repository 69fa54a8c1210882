#pragma once
// The saved recognition choice (provider, model and an optional key) that every engine
// choice reads. Provider and model are plain settings rows; the key is the sealed row
// "transcript.api_key", never logged, and a page sees it only as CREDENTIAL_MASK. Every
// function blocks on the pool; errors are the storage error's text alone.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::dispatch {
class Registry;
}

namespace ql::history {

inline constexpr const char* DEFAULT_TRANSCRIPT_PROVIDER = "sherpaonnx";
inline constexpr const char* DEFAULT_TRANSCRIPT_MODEL = "sense-voice";

struct TranscriptConfig {
    std::string provider = DEFAULT_TRANSCRIPT_PROVIDER;  // a row holding "" stays ""
    std::string model = DEFAULT_TRANSCRIPT_MODEL;
    std::optional<std::string> apiKey{};  // in clear: only native callers see this record
};

// {provider, model, apiKey}; a stored non-empty key is shown as the mask.
nlohmann::ordered_json to_page_json(const TranscriptConfig& config);

// The auth token is accepted and ignored.
Result<TranscriptConfig> api_get_transcript_config(const database::ConnectionPool& pool,
                                                   const std::optional<std::string>& auth_token = std::nullopt);

// Writes provider and model, then the key when one is given that is neither empty nor the
// mask (a save never clears a key). A remote choice given with `remote_asr_model` hands it
// to the remote-service configuration first. Answers {"message", "status"}. A failed
// write ends the save; earlier writes stay.
Result<nlohmann::ordered_json> api_save_transcript_config(
    const database::ConnectionPool& pool, const std::string& provider, const std::string& model,
    const std::optional<std::string>& api_key = std::nullopt,
    const std::optional<std::string>& auth_token = std::nullopt,
    const std::optional<std::string>& remote_asr_model = std::nullopt);

// Binds `api_get_transcript_config` and `api_save_transcript_config`.
void register_transcript_config_commands(dispatch::Registry& r);

}  // namespace ql::history
