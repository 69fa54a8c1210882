#pragma once
// The master switch of the remote service and its one-time migration in settings.json.

#include <atomic>

#include "runtime/store_registry.h"

namespace ql::shared {

inline constexpr const char* SETTINGS_STORE = "settings.json";
inline constexpr const char* REMOTE_ENABLED_KEY = "remote.enabled";
inline constexpr const char* REMOTE_ENABLED_MIGRATED_KEY = "remote.enabled.defaulted_v2";

// False from process start until the setup step restores it.
std::atomic<bool>& remote_enabled_flag();

// Reads the switch from settings.json, switching it on once for a store that has no
// migration marker yet, and stores it in remote_enabled_flag. A store that cannot be opened
// leaves the flag as it is, without a log.
void restore_remote_switch(runtime::StoreRegistry& stores);

}  // namespace ql::shared
