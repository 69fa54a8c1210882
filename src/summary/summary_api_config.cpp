/*
 * Converts the chat-service configuration between its JSON forms and its stored rows, and keeps
 * one copy in memory. Page arguments and the settings row have separate decoders, because the key
 * is required in the first and optional in the second. Reading from the database joins the two
 * rows but leaves the memory copy alone: callers publish a configuration with
 * set_summary_api_config, and with_stored_key later takes the key from there.
 */
#include "summary/summary_api_config.h"

#include <mutex>

#include "common/json.h"
#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"
#include "shared/credential_mask.h"
#include "shared/strict_json.h"

namespace ql::summary {
namespace {

namespace keys = database::settings_keys;

// Guards g_config. The accessors below copy or move the whole value under it, so no caller keeps a
// reference into the shared copy.
std::mutex g_mutex;
std::optional<SummaryApiConfig> g_config;

}  // namespace

void to_json(nlohmann::ordered_json& j, const SummaryApiConfig& c) {
    j = nlohmann::ordered_json{{"protocol", c.protocol}, {"endpoint", c.endpoint}, {"apiKey", c.apiKey}, {"model", c.model}};
}

Result<SummaryApiConfig> decode_summary_api_config(const nlohmann::json& value) {
    auto f = shared::RecordFields::open(value, "SummaryApiConfig", {"protocol", "endpoint", "apiKey", "model"}, 4);
    if (!f) return std::move(f).error();
    SummaryApiConfig c;
    // Must follow the order of the names given to open, since fields are fetched by index: index 2
    // is apiKey here but model in parse_summary_api_config.
    std::string* members[] = {&c.protocol, &c.endpoint, &c.apiKey, &c.model};
    for (std::size_t i = 0; i < 4; ++i) {
        auto s = f->string(i);
        if (!s) return std::move(s).error();
        *members[i] = std::move(*s);
    }
    return c;
}

std::string stored_summary_config_json(const SummaryApiConfig& config) {
    nlohmann::ordered_json j;
    j["protocol"] = config.protocol;
    j["endpoint"] = config.endpoint;
    j["model"] = config.model;
    return json::dump(j);
}

Result<SummaryApiConfig> parse_summary_api_config(std::string_view text) {
    auto value = shared::parse_strict(text);
    if (!value) return std::move(value).error();
    // apiKey is named last so that the count of 3 covers just the required names before it; it is
    // then read as optional at index 3.
    auto f = shared::RecordFields::open(*value, "SummaryApiConfig", {"protocol", "endpoint", "model", "apiKey"}, 3);
    if (!f) return std::move(f).error();
    SummaryApiConfig c;
    std::string* members[] = {&c.protocol, &c.endpoint, &c.model};
    for (std::size_t i = 0; i < 3; ++i) {
        auto s = f->string(i);
        if (!s) return std::move(s).error();
        *members[i] = std::move(*s);
    }
    auto key = f->optional_string(3);
    if (!key) return std::move(key).error();
    c.apiKey = key->value_or("");
    return c;
}

Result<std::optional<SummaryApiConfig>> load_summary_api_config(const std::optional<std::string>& config_row,
                                                                const std::optional<std::string>& key_row) {
    // Without a config row the result is none, even if a key row exists.
    if (!config_row) return std::optional<SummaryApiConfig>{};
    auto parsed = parse_summary_api_config(*config_row);
    if (!parsed) return std::move(parsed).error();
    // A key row wins even when it holds an empty string, so a cleared key is not replaced by an
    // apiKey in the config row.
    if (key_row) parsed->apiKey = *key_row;
    return std::optional<SummaryApiConfig>(std::move(*parsed));
}

Result<std::optional<SummaryApiConfig>> read_stored_summary_api_config(const database::ConnectionPool& pool) {
    auto row = database::SettingRepository::get(pool, keys::SUMMARY_API_CONFIG);
    if (!row) return Error{ErrorKind::Database, row.error().message};
    if (!*row) return std::optional<SummaryApiConfig>{};
    auto key = database::SettingRepository::get(pool, keys::SUMMARY_API_KEY);
    if (!key) return Error{ErrorKind::Database, key.error().message};
    auto loaded = load_summary_api_config(*row, *key);
    // The error kind tells callers which stage failed: Database for a read, InvalidInput for a row
    // that does not parse. summary_save_config and summary_get_config both branch on it.
    if (!loaded) return Error{ErrorKind::InvalidInput, loaded.error().message};
    return loaded;
}

std::optional<SummaryApiConfig> current_summary_api_config() {
    std::lock_guard lock(g_mutex);
    return g_config;
}

void set_summary_api_config(std::optional<SummaryApiConfig> config) {
    std::lock_guard lock(g_mutex);
    g_config = std::move(config);
}

SummaryApiConfig with_stored_key(SummaryApiConfig config) {
    if (config.apiKey != shared::CREDENTIAL_MASK) return config;
    // Looks at the memory copy, not the database, so the mask resolves to an empty key until
    // set_summary_api_config has stored a configuration.
    auto stored = current_summary_api_config();
    config.apiKey = stored ? stored->apiKey : std::string();
    return config;
}

}  // namespace ql::summary
