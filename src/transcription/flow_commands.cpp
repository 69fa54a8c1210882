/*
 * Checks, applies and saves the paragraph pause, and binds the commands that set and read it. The
 * value in effect lives in the atomic FLOW_PAUSE_SECS; the database copy is written after it.
 */
#include "transcription/flow_commands.h"

#include <string>

#include <fmt/format.h>

#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "dispatch/registry.h"
#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"
#include "transcription/flow_settings.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::transcription {

Result<void> set_flow_pause_secs(const database::ConnectionPool& pool, std::uint64_t secs) {
    // Tested before anything changes: a request for 7 leaves both the running value and the saved
    // setting as they were.
    if (!is_supported_flow_pause_secs(secs))
        return keyed_error(ErrorKind::InvalidInput, message_keys::FLOW_PAUSE_UNSUPPORTED, {{"n", std::to_string(secs)}});
    FLOW_PAUSE_SECS.store(secs);
    // Saved as decimal text, so 20 is written as "20". If this fails, the database's error kind is
    // passed on.
    auto saved = database::SettingRepository::set(pool, database::settings_keys::TRANSCRIPT_FLOW_PAUSE_SECS,
                                                  std::to_string(secs));
    if (!saved) return keyed_error(saved.error().kind, message_keys::FLOW_PAUSE_SAVE_FAILED, {{"error", saved.error()}});
    return {};
}

std::uint64_t get_flow_pause_secs() { return FLOW_PAUSE_SECS.load(); }

void register_flow_commands(dispatch::Registry& r) {
    using dispatch::RunOn;
    // The save waits on the database: off the task pool.
    r.bind(
        "set_flow_pause_secs",
        [](std::uint64_t secs, dispatch::State<database::AppState> state) {
            return set_flow_pause_secs(state->db.pool(), secs);
        },
        RunOn::Blocking);
    // Bound without RunOn::Blocking because an atomic load does not wait.
    r.bind("get_flow_pause_secs", []() -> Result<std::uint64_t> { return get_flow_pause_secs(); });
}

}  // namespace ql::transcription
