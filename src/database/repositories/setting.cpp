#include "database/repositories/setting.h"

#include <fmt/format.h>

#include "common/log.h"
#include "database/repositories/settings_keys.h"
#include "platform/credentials/credential_vault.h"

namespace ql::database {

namespace {

constexpr const char* LOG_TARGET = "app_lib::database::repositories::setting";

namespace creds = platform::credentials;

// Names the setting, never its value.
Error store_unavailable(std::string_view key, const Error& cause) {
    return Error{cause.kind, fmt::format("credential store unavailable: setting '{}': {}", key, cause.message)};
}

// Whether the table holds a sealed value; an unreadable table counts as yes, so no new
// key is made on a guess.
bool sealed_values_exist(const ConnectionPool& pool) {
    auto conn = pool.acquire();
    if (!conn) return true;
    auto stmt = (*conn)->prepare("SELECT 1 FROM settings WHERE substr(value, 1, ?) = ? LIMIT 1");
    if (!stmt) return true;
    const std::string prefix(creds::SEALED_PREFIX);
    if (auto b = stmt->bind_all(static_cast<std::int64_t>(prefix.size()), prefix); !b) return true;
    auto row = stmt->step();
    return !row || *row;
}

// vault_failed: set when the value could not be opened because the vault itself could not;
// once set, later values are not tried, so one listing asks the keyring (and the user) once.
Result<std::string> open_value(std::string_view key, std::string value, bool* vault_failed = nullptr) {
    if (!settings_keys::is_credential_key(key) || !creds::CredentialVault::is_sealed(value)) return value;
    if (vault_failed && *vault_failed)
        return store_unavailable(key, Error{ErrorKind::Io, "the credential store could not be opened"});
    auto vault = creds::default_vault([] { return true; });
    if (!vault) {
        if (vault_failed) *vault_failed = true;
        return store_unavailable(key, vault.error());
    }
    auto clear = (*vault)->unseal(value);
    if (!clear) return Error{clear.error().kind, fmt::format("setting '{}': {}", key, clear.error().message)};
    return clear;
}

}  // namespace

Result<std::optional<std::string>> SettingRepository::get(const ConnectionPool& pool, std::string_view key) {
    std::string stored;
    {
        // Read, then let the statement and the connection go before the value is opened: the
        // vault may wait on a keyring prompt, and a read left open keeps every writer out.
        auto conn = pool.acquire();
        if (!conn) return conn.error();
        auto stmt = (*conn)->prepare("SELECT value FROM settings WHERE key = ?");
        if (!stmt) return stmt.error();
        if (auto b = stmt->bind_all(key); !b) return b.error();
        auto row = stmt->step();
        if (!row) return row.error();
        if (!*row) return std::optional<std::string>{};
        stored = stmt->text(0);
    }
    auto value = open_value(key, std::move(stored));
    if (!value) return value.error();
    return std::optional<std::string>(std::move(*value));
}

Result<void> SettingRepository::set(const ConnectionPool& pool, std::string_view key, std::string_view value) {
    std::string stored(value);
    if (settings_keys::is_credential_key(key)) {
        auto vault = creds::default_vault([&pool] { return sealed_values_exist(pool); });
        if (!vault) return store_unavailable(key, vault.error());
        auto sealed = (*vault)->seal(value);
        if (!sealed) return sealed.error();
        stored = std::move(*sealed);
    }
    auto r = pool.execute(
        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key,
        stored);
    if (!r) return r.error();
    return {};
}

Result<void> SettingRepository::remove(const ConnectionPool& pool, std::string_view key) {
    auto r = pool.execute("DELETE FROM settings WHERE key = ?", key);
    if (!r) return r.error();
    return {};
}

Result<std::vector<Setting>> SettingRepository::list_all(const ConnectionPool& pool,
                                                         std::vector<std::string>* store_unavailable) {
    std::vector<Setting> stored;
    {
        // Every row first, opened only once the read has ended (see get).
        auto conn = pool.acquire();
        if (!conn) return conn.error();
        auto stmt = (*conn)->prepare("SELECT key, value FROM settings");
        if (!stmt) return stmt.error();
        for (;;) {
            auto more = stmt->step();
            if (!more) return more.error();
            if (!*more) break;
            if (stmt->is_null(0) || stmt->is_null(1)) continue;
            stored.push_back({stmt->text(0), stmt->text(1)});
        }
    }
    std::vector<Setting> out;
    out.reserve(stored.size());
    bool vault_failed = false;
    for (auto& [key, text] : stored) {
        auto value = open_value(key, std::move(text), &vault_failed);
        if (!value) {
            log_warn(LOG_TARGET, "setting '{}' left out: its protected value cannot be read", key);
            // Only values that need the vault fail once it is down; a damaged value fails
            // while it is up.
            if (vault_failed && store_unavailable) store_unavailable->push_back(std::move(key));
            continue;
        }
        out.push_back({std::move(key), std::move(*value)});
    }
    return out;
}

Result<std::optional<std::string>> SettingRepository::get_export_default_dir(const ConnectionPool& pool) {
    auto v = get(pool, settings_keys::EXPORT_DEFAULT_DIR);
    if (!v) return v.error();
    if (*v && v->value().find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::optional<std::string>{};
    return v;
}

}  // namespace ql::database
