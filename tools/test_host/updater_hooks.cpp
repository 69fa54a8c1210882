/*
 * Builds the updater from the application's own settings with a test's overrides laid on top, and
 * registers it on the router. It also registers a restart command that records the executable
 * chosen for the restart and then replies.
 */
#include "updater_hooks.h"

#include <fstream>
#include <memory>

#include "platform/shell/process_restart.h"
#include "platform/updater/register_updater.h"

namespace ql::test_host {

void install_updater(ipc::Router& router, const assets::GeneratedContext& context, const UpdaterHooks& hooks) {
    auto settings = context.plugins.value("updater", nlohmann::ordered_json::object());
    // Replaces the whole endpoint list, so the configured feeds are no longer in the settings.
    if (hooks.feed) settings["endpoints"] = nlohmann::ordered_json::array({*hooks.feed});
    if (hooks.pubkey) settings["pubkey"] = *hooks.pubkey;
    auto config = platform::updater::config_from_settings(settings, context.version, hooks.install_root);
    config.ca_file = hooks.ca_file;
    platform::updater::register_updater_keys(
        router, std::make_shared<platform::updater::Updater>(std::move(config)),
        [](const std::filesystem::path& exe) { platform::shell::set_restart_executable(exe); });

    // What the application would start, written down instead of started.
    router.register_shell_command("plugin:process|restart", [file = hooks.restart_file](const ipc::CallContext&, std::string,
                                                                                       nlohmann::json, ipc::Reply reply) {
        // The temporary stream closes at the end of this statement, so the line is written out
        // before the reply is sent. Each restart overwrites the previous content.
        if (!file.empty()) std::ofstream(file) << platform::shell::restart_executable().string() << "\n";
        reply(nlohmann::ordered_json(nullptr));
    });
}

}  // namespace ql::test_host
