#pragma once
// The history list and single recordings: list, read, read without segments, delete,
// rename. Database only; no meeting-folder file is touched. Every function blocks on the
// pool. `auth_token` changes nothing but the first log line (which says only whether one
// was given). Errors are the texts answered to the page.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::history {

using Json = nlohmann::ordered_json;
using Token = std::optional<std::string>;

Result<Json> api_get_recordings(const database::ConnectionPool& pool, const Token& auth_token);
Result<Json> api_get_recording(const database::ConnectionPool& pool, const std::string& recording_id,
                               const Token& auth_token);
Result<Json> api_get_recording_metadata(const database::ConnectionPool& pool, const std::string& recording_id);
Result<Json> api_delete_recording(const database::ConnectionPool& pool, const std::string& recording_id,
                                  const Token& auth_token);
Result<Json> api_save_recording_title(const database::ConnectionPool& pool, const std::string& recording_id,
                                      const std::string& title, const Token& auth_token);

}  // namespace ql::history
