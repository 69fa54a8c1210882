/*
 * Loads and stores the recognition choice as three separate settings rows, and binds both
 * operations to the command registry. Loading fills a native record whose defaults stand in for
 * absent rows and whose key is in clear. The registered read command passes that record through
 * to_page_json, which swaps a stored key for the mask. Saving accepts the mask back from a page
 * and takes it to mean that the key is unchanged, so both directions must use the same mask value.
 */
#include "history/transcript_config.h"

#include "database/sqlite/database_error.h"
#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "dispatch/registry.h"
#include "common/log.h"
#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"
#include "shared/credential_mask.h"
#include "shared/remote_service.h"

namespace ql::history {

namespace {

constexpr const char* LOG_TARGET = "app_lib::api::api";

namespace keys = database::settings_keys;
using database::SettingRepository;
using Json = nlohmann::ordered_json;

using database::storage_error;

// Either half is enough: the provider must match exactly, while the model matches by prefix, so
// "qwen3-asr-remote-x" counts under any provider.
bool is_remote_choice(const std::string& provider, const std::string& model) {
    return provider == "remote-qwen3-asr" || model.starts_with("qwen3-asr-remote");
}

}  // namespace

Json to_page_json(const TranscriptConfig& config) {
    Json out;
    out["provider"] = config.provider;
    out["model"] = config.model;
    // The page can tell three states apart: null for no row, "" for a row holding an empty text,
    // and the mask for a stored key. The key's own text does not enter the reply.
    if (!config.apiKey) out["apiKey"] = nullptr;
    else if (config.apiKey->empty()) out["apiKey"] = "";
    else out["apiKey"] = std::string(shared::CREDENTIAL_MASK);
    return out;
}

Result<TranscriptConfig> api_get_transcript_config(const database::ConnectionPool& pool,
                                                   const std::optional<std::string>& /*auth_token*/) {
    log_info(LOG_TARGET, "api_get_transcript_config called (native)");
    // The result has two layers: the outer one reports a storage failure, the inner one whether
    // the row exists. Only the outer one ends the call.
    auto provider = SettingRepository::get(pool, keys::TRANSCRIPT_PROVIDER);
    if (!provider) return storage_error(provider.error());
    auto model = SettingRepository::get(pool, keys::TRANSCRIPT_MODEL);
    if (!model) return storage_error(model.error());
    // The sealed row, or a clear one an older store left; the repository opens either.
    auto key = SettingRepository::get(pool, keys::TRANSCRIPT_API_KEY);
    if (!key) return storage_error(key.error());

    TranscriptConfig config;
    // An absent row leaves the default of the struct in place.
    if (*provider) config.provider = std::move(**provider);
    if (*model) config.model = std::move(**model);
    // Moved without a test, so an absent row leaves apiKey unset.
    config.apiKey = std::move(*key);
    return config;
}

Result<Json> api_save_transcript_config(const database::ConnectionPool& pool, const std::string& provider,
                                        const std::string& model, const std::optional<std::string>& api_key,
                                        const std::optional<std::string>& /*auth_token*/,
                                        const std::optional<std::string>& remote_asr_model) {
    // Provider and model are logged here; the key is left out and must stay out.
    log_info(LOG_TARGET, "api_save_transcript_config called (native): provider='{}', model='{}'", provider, model);
    // Its own failures are logged there and never fail the save.
    if (is_remote_choice(provider, model) && remote_asr_model)
        shared::sync_explicit_remote_asr_model(*remote_asr_model);

    if (auto r = SettingRepository::set(pool, keys::TRANSCRIPT_PROVIDER, provider); !r)
        return storage_error(r.error());
    if (auto r = SettingRepository::set(pool, keys::TRANSCRIPT_MODEL, model); !r) return storage_error(r.error());
    // A page that saves without touching the key sends back the mask it was shown. Storing that
    // would overwrite the real key with the mask text.
    if (api_key && !api_key->empty() && *api_key != shared::CREDENTIAL_MASK) {
        if (auto r = SettingRepository::set(pool, keys::TRANSCRIPT_API_KEY, *api_key); !r)
            return storage_error(r.error());
    }
    log_info(LOG_TARGET, "Successfully saved transcript configuration to settings");
    Json out;
    out["message"] = "Transcript configuration saved successfully";
    out["status"] = "success";
    return out;
}

void register_transcript_config_commands(dispatch::Registry& r) {
    using dispatch::AppHandle;
    using Db = dispatch::State<database::AppState>;
    using Opt = std::optional<std::string>;
    using Str = std::string;
    // Both wait on the pool.
    constexpr auto blocking = dispatch::RunOn::Blocking;

    r.bind(
        "api_get_transcript_config",
        [](Opt token, AppHandle&, Db db) -> Result<Json> {
            // This record holds the key in clear, so it must not be returned to the page directly.
            auto config = api_get_transcript_config(db->db.pool(), token);
            if (!config) return std::move(config).error();
            return to_page_json(*config);
        },
        blocking);
    r.bind(
        "api_save_transcript_config",
        [](Str provider, Str model, Opt key, Opt token, Opt remote_model, AppHandle&, Db db) {
            // key, token and remote_model have the same type, so a swap would still compile and
            // could store the token as the key. Keep the order in step with
            // api_save_transcript_config.
            return api_save_transcript_config(db->db.pool(), provider, model, key, token, remote_model);
        },
        blocking);
}

}  // namespace ql::history
