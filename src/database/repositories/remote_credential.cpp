/*
 * Keeps one process-wide pointer to the open database and reads the remote credential through the
 * settings repository afresh on each call, so no copy is cached here.
 */
#include "database/repositories/remote_credential.h"

#include <mutex>

#include <fmt/format.h>

#include "common/log.h"
#include "database/manager.h"
#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::database {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::engine";

std::mutex g_mutex;
std::shared_ptr<database::AppState> g_state;

}  // namespace

void set_remote_credential_store(std::shared_ptr<database::AppState> state) {
    std::lock_guard lock(g_mutex);
    g_state = std::move(state);
}

Result<std::string> remote_service_credential() {
    std::shared_ptr<database::AppState> state;
    {
        // The lock covers only the pointer copy. The local shared_ptr then keeps the state alive
        // through the read, so a slow read does not hold up set_remote_credential_store.
        std::lock_guard lock(g_mutex);
        state = g_state;
    }
    if (!state) return std::string();
    auto value = database::SettingRepository::get(state->db.pool(), database::settings_keys::REMOTE_SERVICE_CREDENTIAL);
    if (!value) {
        // The error names the key, never the value.
        log_warn(LOG_TARGET, "cannot read setting '{}': {}", database::settings_keys::REMOTE_SERVICE_CREDENTIAL,
                 value.error().message);
        return keyed_error(value.error().kind, message_keys::CREDENTIAL_UNREADABLE, {{"error", value.error()}});
    }
    // A missing row also ends as an empty string, just like having no database installed.
    return value->value_or(std::string());
}

}  // namespace ql::database
