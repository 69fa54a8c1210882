/*
 * Answers settings requests against the connection pool: one call writes or deletes a single row,
 * the other lists the rows as a JSON object. A listing passes each row through the hidden-key test
 * and the summary clean-up, sorts the survivors, and then adds the names of the locked keys.
 * Storage failures leave both calls through storage_error.
 */
#include "history/settings_commands.h"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "database/sqlite/database_error.h"
#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"

namespace ql::history {

namespace {

using Json = nlohmann::ordered_json;

bool hidden(std::string_view key) {
    return std::find(std::begin(HIDDEN_SETTING_KEYS), std::end(HIDDEN_SETTING_KEYS), key) !=
           std::end(HIDDEN_SETTING_KEYS);
}

// The summary configuration without its key; none when the text is not a JSON object.
std::optional<std::string> without_api_key(const std::string& text) {
    auto j = ql::json::parse_or_discarded<Json>(text);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    j.erase("apiKey");
    return j.dump();
}

using database::storage_error;

}  // namespace

Result<Json> api_save_setting(const database::ConnectionPool& pool, const std::string& key,
                              const std::optional<std::string>& value) {
    // The listing assigns this member after the rows, so a row stored under the same name would
    // have its value replaced there.
    if (key == LOCKED_KEYS_MEMBER)
        return Error{ErrorKind::InvalidInput, fmt::format("setting key '{}' is reserved for the settings listing", key)};
    auto r = value ? database::SettingRepository::set(pool, key, *value) : database::SettingRepository::remove(pool, key);
    if (!r) return storage_error(r.error());
    Json out;
    out["status"] = "success";
    return out;
}

Result<Json> api_get_settings(const database::ConnectionPool& pool) {
    std::vector<std::string> locked;
    auto rows = database::SettingRepository::list_all(pool, &locked);
    if (!rows) return storage_error(rows.error());
    // ordered_json keeps insertion order, so the byte order of the reply comes from this map.
    std::map<std::string, std::string> sorted;
    for (auto& s : *rows) {
        if (hidden(s.key)) continue;
        if (s.key == database::settings_keys::SUMMARY_API_CONFIG) {
            auto shown = without_api_key(s.value);
            // Text that cannot be parsed as an object is dropped whole, because a key inside it
            // could not be removed.
            if (!shown) continue;
            s.value = std::move(*shown);
        }
        sorted.emplace(std::move(s.key), std::move(s.value));
    }
    Json out = Json::object();
    for (auto& [k, v] : sorted) out[k] = std::move(v);
    if (!locked.empty()) {
        std::sort(locked.begin(), locked.end());
        out[std::string(LOCKED_KEYS_MEMBER)] = locked;
    }
    return out;
}

}  // namespace ql::history
