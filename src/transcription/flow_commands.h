#pragma once
// The paragraph pause commands: `set_flow_pause_secs` and `get_flow_pause_secs`.

#include <cstdint>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::dispatch {
class Registry;
}

namespace ql::transcription {

// Takes effect at once, then saves "transcript.flow_pause_secs". A failed save is reported
// but the new pause stays in effect for this run. Blocks on the database.
Result<void> set_flow_pause_secs(const database::ConnectionPool& pool, std::uint64_t secs);
// One atomic read.
std::uint64_t get_flow_pause_secs();

void register_flow_commands(dispatch::Registry& registry);

}  // namespace ql::transcription
