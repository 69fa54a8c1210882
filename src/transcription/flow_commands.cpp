#include "transcription/flow_commands.h"

#include <string>

#include <fmt/format.h>

#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "dispatch/registry.h"
#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"
#include "transcription/flow_settings.h"

namespace ql::transcription {

Result<void> set_flow_pause_secs(const database::ConnectionPool& pool, std::uint64_t secs) {
    if (!is_supported_flow_pause_secs(secs))
        return Error{ErrorKind::InvalidInput, fmt::format("不支持的停顿分段阈值: {}（可选 5/10/20 秒）", secs)};
    FLOW_PAUSE_SECS.store(secs);
    auto saved = database::SettingRepository::set(pool, database::settings_keys::TRANSCRIPT_FLOW_PAUSE_SECS,
                                                  std::to_string(secs));
    if (!saved) return Error{saved.error().kind, fmt::format("保存停顿分段设置失败: {}", saved.error().message)};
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
    r.bind("get_flow_pause_secs", []() -> Result<std::uint64_t> { return get_flow_pause_secs(); });
}

}  // namespace ql::transcription
