#pragma once
// The key/value settings table. Credential keys (settings_keys::is_credential_key) are
// sealed on write and opened on read, so callers handle clear values; a clear value left
// by an earlier store is still read, and sealed when next written. Every function blocks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::database {

struct Setting {
    std::string key;
    std::string value;
};

struct SettingRepository {
    static Result<std::optional<std::string>> get(const ConnectionPool& pool, std::string_view key);
    // Upsert on the key.
    static Result<void> set(const ConnectionPool& pool, std::string_view key, std::string_view value);
    // A key without a row is not an error. `delete` in the design.
    static Result<void> remove(const ConnectionPool& pool, std::string_view key);
    // Every row, in no defined order. A credential that cannot be opened is left out (with
    // a warning naming only its key); when the cause is the credential store itself (a locked
    // keyring, a prompt nobody answered, the Secret Service gone) its key is also added to
    // `store_unavailable`, so callers can tell "locked away" from "absent".
    static Result<std::vector<Setting>> list_all(const ConnectionPool& pool,
                                                 std::vector<std::string>* store_unavailable = nullptr);
    // `export.default_dir`; empty or white-space-only text counts as absent.
    static Result<std::optional<std::string>> get_export_default_dir(const ConnectionPool& pool);
};

}  // namespace ql::database
