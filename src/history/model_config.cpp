/*
 * Keeps the model configuration as one settings row per field and reads it back, with defaults for
 * rows that were never written. The key is handled by a matching pair of rules: reading puts the
 * mask in place of a stored key, and saving skips the mask. A page can therefore send back the
 * form it was given without overwriting the key.
 */
#include "history/model_config.h"

#include "common/log.h"
#include "database/sqlite/database_error.h"
#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"
#include "common/json.h"
#include "shared/credential_mask.h"

namespace ql::history {

namespace {

constexpr const char* LOG_TARGET = "app_lib::api::api";

namespace keys = database::settings_keys;
using database::SettingRepository;
using Json = nlohmann::ordered_json;

using database::storage_error;

// Gives an explicit null, so the member is present in the answer even without a value.
Json key_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Result<Json> api_save_model_config(const database::ConnectionPool& pool, const ModelConfigInput& in) {
    // The key must stay out of this line, or the log would hold it in clear.
    log_info(LOG_TARGET,
             "api_save_model_config called (native): provider='{}', model='{}', whisperModel='{}', ollamaEndpoint={}",
             in.provider, in.model, in.whisper_model, json::debug_optional(in.ollama_endpoint));
    // Each write stands alone: a failure keeps the earlier ones and skips the rest.
    if (auto r = SettingRepository::set(pool, keys::MODEL_PROVIDER, in.provider); !r) return storage_error(r.error());
    if (auto r = SettingRepository::set(pool, keys::MODEL_NAME, in.model); !r) return storage_error(r.error());
    if (auto r = SettingRepository::set(pool, keys::MODEL_WHISPER_MODEL, in.whisper_model); !r)
        return storage_error(r.error());
    // An empty endpoint is stored as it is, unlike an empty key.
    if (in.ollama_endpoint) {
        if (auto r = SettingRepository::set(pool, keys::MODEL_OLLAMA_ENDPOINT, *in.ollama_endpoint); !r)
            return storage_error(r.error());
    }
    // Without the mask test, saving an unchanged form would replace the real key by the mask text.
    // Since "" is skipped as well, this call can set or replace a key but not clear it.
    if (in.api_key && !in.api_key->empty() && *in.api_key != shared::CREDENTIAL_MASK) {
        if (auto r = SettingRepository::set(pool, keys::MODEL_API_KEY, *in.api_key); !r)
            return storage_error(r.error());
    }
    log_info(LOG_TARGET, "Successfully saved model configuration to settings");
    Json out;
    out["message"] = "Model configuration saved successfully";
    out["status"] = "success";
    return out;
}

Result<Json> api_get_model_config(const database::ConnectionPool& pool) {
    log_info(LOG_TARGET, "api_get_model_config called (native)");
    // All five reads must succeed: the first failure ends the call, and no partly filled
    // configuration is answered.
    auto provider = SettingRepository::get(pool, keys::MODEL_PROVIDER);
    if (!provider) return storage_error(provider.error());
    auto model = SettingRepository::get(pool, keys::MODEL_NAME);
    if (!model) return storage_error(model.error());
    auto whisper = SettingRepository::get(pool, keys::MODEL_WHISPER_MODEL);
    if (!whisper) return storage_error(whisper.error());
    // Sealed row, or a clear one left by an older form; either way the page sees the mask.
    auto key = SettingRepository::get(pool, keys::MODEL_API_KEY);
    if (!key) return storage_error(key.error());
    auto endpoint = SettingRepository::get(pool, keys::MODEL_OLLAMA_ENDPOINT);
    if (!endpoint) return storage_error(endpoint.error());

    Json out;
    // The defaults stand in for a missing row; a stored empty text is answered as "".
    out["provider"] = provider->value_or("sherpaonnx");
    out["model"] = model->value_or("sense-voice");
    out["whisperModel"] = whisper->value_or("base");
    // Three cases: a stored key gives the mask, a stored empty text gives "", and a missing row
    // gives null.
    if (*key && !(*key)->empty()) out["apiKey"] = std::string(shared::CREDENTIAL_MASK);
    else out["apiKey"] = key_or_null(*key);
    out["ollamaEndpoint"] = key_or_null(*endpoint);
    return out;
}

// Takes no pool, so it has no way to reach the stored key.
Json api_get_transcript_api_key() {
    log_info(LOG_TARGET, "api_get_transcript_api_key called (native) - returning None");
    return nullptr;
}

Json api_get_api_key() {
    log_info(LOG_TARGET, "api_get_api_key called (native) - returning None");
    return nullptr;
}

}  // namespace ql::history
