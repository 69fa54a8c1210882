/*
 * Redirects the process's per-user folders below one root, then brings storage up and shuts it
 * down again. The redirect has to come first, so that the data folder is resolved against the new
 * environment. Startup shares one store registry between the app's state, the recording
 * preferences and the remote switch, and applies the persisted settings only once the database is
 * open.
 */
#include "private_storage.h"

#include <system_error>

#include "app/persisted_settings.h"
#include "shared/remote_switch.h"
#include "dispatch/startup_ready.h"
#include "database/app_data_dir.h"
#include "database/setup.h"
#include "platform/process/system_facts.h"
#include "recording_files/recording_preferences.h"
#include "runtime/store_registry.h"
#include "model_download/models_directory.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"

namespace ql::test_host {

namespace fs = std::filesystem;

Result<void> use_private_home(const fs::path& root) {
    std::error_code ec;
    // Made absolute so the variables keep naming the same place if the working folder changes: "t"
    // under /work gives /work/t/.config.
    const fs::path home = fs::absolute(root, ec);
    if (ec) return Error{ErrorKind::InvalidInput, "data folder '" + root.string() + "': " + ec.message()};
    for (const fs::path& dir : {home / ".local" / "share", home / ".config", home / ".cache"}) {
        // Folders that already exist are no error, so a root can be reused. A failure returns
        // before any variable is set.
        fs::create_directories(dir, ec);
        if (ec) return Error{ErrorKind::Io, "create '" + dir.string() + "': " + ec.message()};
    }
    platform::set_env("HOME", home.string());
    platform::set_env("XDG_DATA_HOME", (home / ".local" / "share").string());
    platform::set_env("XDG_CONFIG_HOME", (home / ".config").string());
    platform::set_env("XDG_CACHE_HOME", (home / ".cache").string());
    return {};
}

Result<void> start_storage(dispatch::AppHandle& app) {
    auto data_dir = database::resolve_app_data_dir();
    if (!data_dir) return data_dir.error();
    auto stores = std::make_shared<runtime::StoreRegistry>(*data_dir);
    app.state().manage(stores);
    recording_files::set_preferences_stores(stores);

    if (auto db = database::initialize_database_on_startup(app); !db) return db.error();
    if (auto state = app.state().try_get<database::AppState>()) {
        app::apply_persisted_settings(app::read_persisted_settings(state->db.pool()));
        database::set_remote_credential_store(state);
    }
    shared::load_remote_asr_config();
    // As at the application's start: a custom folder named in the data folder's configuration,
    // else the usual resolution; never the relative "models" of the working folder.
    model_download::models_directory();
    shared::restore_remote_switch(*stores);
    // Raised last and only on success: the early returns for the data folder and the database
    // leave it down.
    dispatch::startup_settings_ready().raise();
    return {};
}

void stop_storage(dispatch::AppHandle& app) { database::cleanup_database_on_exit(app); }

}  // namespace ql::test_host
