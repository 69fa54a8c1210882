/*
 * Passes the pages' settings on to the subsystems that hold them and reads them back as JSON.
 * Language, endpoint and model commands are thin layers over `transcription` and `shared`, adding
 * a default, trimming or log lines. Only the master switch is written to the settings store here:
 * `set_remote_enabled` changes the flag in memory, then saves it, while `get_remote_enabled` reads
 * the flag alone.
 */
#include "app/commands/remote_settings.h"

#include "transcription/asr_language.h"
#include "shared/remote_switch.h"
#include "common/log.h"
#include "runtime/store_registry.h"
#include "shared/text_utils.h"
#include "shared/remote_service.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";
constexpr const char* DEFAULT_REMOTE_ASR_MODEL = "Qwen/Qwen3-ASR-1.7B";

}  // namespace

Result<void> set_language_preference(const std::string& language) {
    log_info(LOG_TARGET, "Setting language preference to: {}", language);
    transcription::set_recognition_language_preference(language);
    return {};
}

Result<void> set_remote_asr_endpoint(const std::string& endpoint, const std::optional<std::string>& model_name) {
    // The default replaces only an absent model; an empty text counts as given and is passed on as
    // "".
    const std::string model = model_name.value_or(DEFAULT_REMOTE_ASR_MODEL);
    log_info(LOG_TARGET, "Setting remote ASR endpoint: {} (model: {})", endpoint, model);
    shared::persist_remote_asr_config(endpoint, model);
    return {};
}

Result<nlohmann::ordered_json> get_remote_asr_config() {
    // `custom` is the address the user set, `endpoint` the one in effect. They answer different
    // questions: an empty `custom` makes "isDefault" true, while "configured" depends on
    // `endpoint`, so a default that is itself empty gives isDefault true and configured false.
    const auto custom = shared::remote_endpoint_setting();
    const auto endpoint = shared::remote_endpoint();
    nlohmann::ordered_json j;
    j["endpoint"] = endpoint;
    j["customEndpoint"] = custom;
    j["isDefault"] = custom.empty();
    j["model"] = shared::remote_asr_model();
    j["configured"] = !endpoint.empty();
    return j;
}

Result<void> set_remote_endpoint_command(const std::string& endpoint) {
    // Trimming comes first so that blank input such as "  " becomes "", the value that restores
    // the default, and is logged as such.
    const std::string trimmed(shared::trim_unicode_whitespace(endpoint));
    log_info(LOG_TARGET, "Setting remote endpoint: {}", trimmed.empty() ? std::string("(restore default)") : trimmed);
    shared::set_remote_endpoint(trimmed);
    return {};
}

Result<void> set_remote_model_choice_command(const std::optional<std::string>& asr,
                                             const std::optional<std::string>& asr_mode,
                                             const std::optional<std::string>& translate,
                                             const std::optional<std::string>& tts,
                                             const std::optional<std::string>& asr_offline,
                                             const std::optional<std::string>& summary) {
    // The fields are named because all six arguments have the same type and a swapped pair would
    // still compile. An absent argument is handed on as nullopt, not as an empty text.
    return shared::set_remote_model_choice({.asr = asr,
                                                   .asr_mode = asr_mode,
                                                   .translate = translate,
                                                   .tts = tts,
                                                   .asr_offline = asr_offline,
                                                   .summary = summary});
}

// Reports five model values; the `asr_mode` that the setter accepts is not among them.
Result<nlohmann::ordered_json> get_remote_model_choice() {
    nlohmann::ordered_json j;
    j["asr"] = shared::remote_asr_model();
    j["asr_offline"] = shared::remote_asr_offline_model();
    j["translate"] = shared::remote_translate_model();
    j["summary"] = shared::remote_summary_model();
    j["tts"] = shared::remote_tts_model();
    return j;
}

Result<void> set_remote_enabled(bool enabled, dispatch::AppHandle& app) {
    // Each error return below leaves this new value in place: there is no rollback, so a caller
    // that gets an error must not conclude that the switch kept its old state.
    shared::remote_enabled_flag().store(enabled);
    auto stores = app.state().try_get<runtime::StoreRegistry>();
    // Without a store registry nothing can be saved, and the reply uses the same message key as a
    // store that fails to open.
    if (!stores)
        return keyed_error(ErrorKind::NotFound, message_keys::OPEN_STORE_FAILED, {{"error", "the store files are not available"}});
    auto store = stores->open(shared::SETTINGS_STORE);
    if (!store) return keyed_error(store.error().kind, message_keys::OPEN_STORE_FAILED, {{"error", store.error()}});
    (*store)->set(shared::REMOTE_ENABLED_KEY, enabled);
    // `set` alone does not finish the job: the command replies success, and logs the new state,
    // only once `save` has succeeded.
    if (auto saved = (*store)->save(); !saved)
        return keyed_error(saved.error().kind, message_keys::SAVE_SETTINGS_FAILED, {{"error", saved.error()}});
    log_info(LOG_TARGET, "Remote service enabled: {}", enabled);
    return {};
}

Result<bool> get_remote_enabled() { return shared::remote_enabled_flag().load(); }

}  // namespace ql::app
