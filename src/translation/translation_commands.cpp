/*
 * Checks a chosen engine or language, puts it into the in-memory settings and then saves it under
 * its own database key. A refused value returns an InvalidInput error and leaves that setting and
 * the database as they were. A failed save returns a Database error, but the new value stays in
 * memory.
 */
#include "translation/translation_commands.h"

#include <fmt/format.h>

#include "shared/remote_switch.h"
#include "common/log.h"
#include "database/repositories/setting.h"
#include "shared/interface_language.h"
#include "shared/remote_service.h"
#include "translation/translation_engines.h"
#include "translation/translation_settings.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::translation {
namespace {

constexpr const char* LOG_TARGET = "app_lib::translation";

// The caller's message wraps the database's own error text, passed as the "error" parameter.
Result<void> save(const database::ConnectionPool& pool, const char* key, const std::string& value,
                  const MessageKeySpec& failure) {
    auto saved = database::SettingRepository::set(pool, key, value);
    if (!saved) return keyed_error(ErrorKind::Database, failure, {{"error", saved.error()}});
    return {};
}

}  // namespace

Result<void> set_translation_engine(const std::string& engine, const database::ConnectionPool& pool) {
    if (engine == "remote") {
        // These are the conditions effective_translation_engine tests as well, here and for
        // "custom-api": a choice it would at once replace by "opus" is refused.
        if (!shared::remote_enabled_flag().load() || !shared::remote_endpoint_configured())
            return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_MASTER_OFF, {});
    } else if (engine == "custom-api") {
        if (!custom_api_config()) return keyed_error(ErrorKind::InvalidInput, message_keys::CUSTOM_API_NOT_SAVED, {});
    } else if (engine != "opus" && engine != "hymt2") {
        return keyed_error(ErrorKind::InvalidInput, message_keys::UNSUPPORTED_ENGINE, {{"name", engine}});
    }
    log_info(LOG_TARGET, "Translation engine: {}", engine);
    set_translation_engine_value(engine);
    if (auto saved = save(pool, "translation.engine", engine, message_keys::SAVE_ENGINE_FAILED); !saved) return saved;
    // Reached only when the save succeeded. The other engines leave the local models alone, as
    // "remote" and "custom-api" can still fall back to "opus".
    if (engine == "hymt2") translation_engines()->unload_opus();
    return {};
}

Result<void> set_translation_home_lang(const std::string& lang, const database::ConnectionPool& pool) {
    // The pages send their interface language here on load and on every change: the one
    // moment the native side learns it, for the texts it writes on its own. Traditional
    // Chinese is an interface language, though no home language.
    shared::set_interface_language(lang);
    if (!is_home_lang(lang))
        return keyed_error(ErrorKind::InvalidInput, message_keys::UNSUPPORTED_HOME_LANG, {{"lang", lang}});
    log_info(LOG_TARGET, "Translation home language: {}", lang);
    set_home_lang_value(lang);
    return save(pool, "translation.home_lang", lang, message_keys::SAVE_HOME_LANG_FAILED);
}

Result<void> set_translation_target_lang(const std::string& lang, const database::ConnectionPool& pool) {
    // "auto" is refused too: plan_translation takes it as a target, but it is not one of the
    // target codes.
    if (!is_target_lang(lang)) return keyed_error(ErrorKind::InvalidInput, message_keys::UNSUPPORTED_TARGET, {{"lang", lang}});
    log_info(LOG_TARGET, "Translation target language: {}", lang);
    set_target_lang_value(lang);
    return save(pool, "translation.target_lang", lang, message_keys::SAVE_TARGET_LANG_FAILED);
}

}  // namespace ql::translation
