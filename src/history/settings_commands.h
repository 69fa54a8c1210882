#pragma once
// The pages' general key-value store in the settings table. Credentials never reach a
// page: their rows are left out of the listing, and the stored summary configuration is
// answered without its key. Every function blocks on the pool; errors are the database
// layer's text alone.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::history {

// Rows that hold a credential on their own; never listed to a page.
inline constexpr std::string_view HIDDEN_SETTING_KEYS[] = {"transcript.api_key", "model.api_key",
                                                            "summary.api_key", "remote.service_credential"};

// The reply member naming, as an array, the credential keys whose stored values the keyring
// holds locked away (or that the Secret Service did not answer for): present only when there
// are any, after the rows. Hidden keys are named too, so a page can tell "locked" from
// "never stored". No setting may take this name.
inline constexpr std::string_view LOCKED_KEYS_MEMBER = "lockedKeys";

// A value stores the text as given ("" included); none deletes the key.
Result<nlohmann::ordered_json> api_save_setting(const database::ConnectionPool& pool, const std::string& key,
                                                const std::optional<std::string>& value);
// Every listed row, members in ascending byte order of their keys; then LOCKED_KEYS_MEMBER
// when the credential store could not open some of them.
Result<nlohmann::ordered_json> api_get_settings(const database::ConnectionPool& pool);

}  // namespace ql::history
