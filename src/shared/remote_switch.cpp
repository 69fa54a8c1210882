/*
 * Carries the remote switch from the settings store into one process-wide atomic. The store is
 * read only during the restore, so a later change to the stored key does not reach the flag
 * through this code.
 */
#include "shared/remote_switch.h"

#include "common/log.h"

namespace ql::shared {
namespace {
constexpr const char* LOG_TARGET = "app_lib";
}

std::atomic<bool>& remote_enabled_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

void restore_remote_switch(runtime::StoreRegistry& stores) {
    auto store = stores.open(SETTINGS_STORE);
    if (!store) return;
    auto& s = **store;

    const auto marker = s.get(REMOTE_ENABLED_MIGRATED_KEY);
    const bool migrated = marker && marker->is_boolean() && marker->get<bool>();
    bool enabled = true;
    if (migrated) {
        const auto value = s.get(REMOTE_ENABLED_KEY);
        // In a migrated store, a switch that is missing or not a boolean counts as on.
        if (value && value->is_boolean()) enabled = value->get<bool>();
    } else {
        // Any value stored before the marker existed, even false, is replaced here.
        s.set(REMOTE_ENABLED_KEY, true);
        s.set(REMOTE_ENABLED_MIGRATED_KEY, true);
        (void)s.save();  // a failed save only means the migration runs again next start
        log_info(LOG_TARGET, "首次运行本版本：远程服务开关已按新策略默认置为开启（一次性迁移，之后尊重用户修改）");
    }
    remote_enabled_flag().store(enabled);
    log_info(LOG_TARGET, "Restored remote.enabled = {} (migrated={})", enabled, migrated);
}

}  // namespace ql::shared
