/*
 * Registers the version command with a handler that holds context by reference and replies before
 * it returns, on the calling thread.
 */
#include "ipc/app_commands.h"

namespace ql::ipc {

void register_app_commands(Router& router, const assets::GeneratedContext& context) {
    router.register_shell_command("plugin:app|version", [&context](const CallContext&, std::string, nlohmann::json,
                                                                   Reply reply) {
        reply(nlohmann::ordered_json(context.package_info.version.to_string()));
    });
}

}  // namespace ql::ipc
