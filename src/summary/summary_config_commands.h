#pragma once
// `summary_save_config` and `summary_get_config`. Both block on the database.

#include <optional>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"
#include "summary/summary_api_config.h"

namespace ql::summary {

// The key goes to the sealed key row (a masked key keeps the stored one, an older row's
// key included), the other members to the config row; then the in-memory copy follows.
Result<void> summary_save_config(const database::ConnectionPool& pool, const SummaryApiConfig& config);
// The stored configuration with its key masked ("" when none), or none.
Result<std::optional<SummaryApiConfig>> summary_get_config(const database::ConnectionPool& pool);

}  // namespace ql::summary
