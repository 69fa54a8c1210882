/*
 * Saves and reads the chat-service configuration for the settings page without handing the page
 * the real key. Saving resolves a masked key, writes both rows and updates the memory copy only
 * after both writes succeed. Reading refreshes that copy with the real key before masking what it
 * returns, so a later run given the masked configuration can find the key.
 */
#include "summary/summary_config_commands.h"

#include <fmt/format.h>

#include "common/log.h"
#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"
#include "shared/credential_mask.h"

namespace ql::summary {
namespace {

constexpr const char* LOG_TARGET = "app_lib::summary::config";
namespace keys = database::settings_keys;
using database::SettingRepository;

Error storage_error(const Error& e) { return Error{ErrorKind::Database, e.message}; }

}  // namespace

Result<void> summary_save_config(const database::ConnectionPool& pool, const SummaryApiConfig& config) {
    SummaryApiConfig saved = config;
    if (config.apiKey == shared::CREDENTIAL_MASK) {
        // The stored key, which may still sit in an older config row: the write below moves it.
        auto key = SettingRepository::get(pool, keys::SUMMARY_API_KEY);
        if (!key) return storage_error(key.error());
        if (*key) {
            saved.apiKey = **key;
        } else {
            auto stored = read_stored_summary_api_config(pool);
            // Only a database failure stops the save. A config row that does not parse counts as
            // having no key, so a damaged row can still be replaced by saving.
            if (!stored && stored.error().kind == ErrorKind::Database) return storage_error(stored.error());
            saved.apiKey = stored && *stored ? (*stored)->apiKey : std::string();
        }
    }
    // The key is written first because the config row written next has no apiKey: a key found only
    // in an older config row must already be in its own row by then.
    if (auto r = SettingRepository::set(pool, keys::SUMMARY_API_KEY, saved.apiKey); !r) return storage_error(r.error());
    if (auto r = SettingRepository::set(pool, keys::SUMMARY_API_CONFIG, stored_summary_config_json(saved)); !r)
        return storage_error(r.error());
    log_info(LOG_TARGET, "💾 总结 API 配置已保存 协议={} 模型={}", saved.protocol, saved.model);
    set_summary_api_config(std::move(saved));
    return {};
}

Result<std::optional<SummaryApiConfig>> summary_get_config(const database::ConnectionPool& pool) {
    auto stored = read_stored_summary_api_config(pool);
    if (!stored) {
        if (stored.error().kind == ErrorKind::Database) return stored.error();
        return Error{ErrorKind::InvalidInput, fmt::format("Invalid summary config in settings: {}", stored.error().message)};
    }
    // Also runs when nothing is stored, which clears the memory copy. A failed read has returned
    // above and leaves the copy as it was.
    set_summary_api_config(*stored);
    if (!*stored) return std::optional<SummaryApiConfig>{};
    SummaryApiConfig shown = **stored;
    // An empty key stays empty instead of being masked, so the page can tell that none is set.
    shown.apiKey = shown.apiKey.empty() ? std::string() : std::string(shared::CREDENTIAL_MASK);
    return std::optional<SummaryApiConfig>(std::move(shown));
}

}  // namespace ql::summary
