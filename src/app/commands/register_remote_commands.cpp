/*
 * Gives the registry the command names for the remote service and the recognition language, each
 * tied to its handler. The first four take the registry's default run mode; the rest are passed
 * `RunOn::Blocking` because they touch files or the network.
 */
#include "app/commands/register_remote_commands.h"

#include "app/commands/remote_requests.h"
#include "app/commands/remote_settings.h"

namespace ql::app {

void register_remote_commands(dispatch::Registry& r) {
    r.bind("set_language_preference", &set_language_preference);
    r.bind("get_remote_asr_config", &get_remote_asr_config);
    r.bind("get_remote_model_choice", &get_remote_model_choice);
    r.bind("get_remote_enabled", &get_remote_enabled);
    // These rewrite remote_asr_config.json or settings.json, and the requests below wait on
    // the network: all run on the blocking pool.
    constexpr auto B = dispatch::RunOn::Blocking;
    r.bind("set_remote_asr_endpoint", &set_remote_asr_endpoint, B);
    // The bound name is what callers use and need not match the function: `set_remote_endpoint`
    // and `set_remote_model_choice` run handlers whose names end in `_command`, so renaming a
    // handler leaves the command name as it was.
    r.bind("set_remote_endpoint", &set_remote_endpoint_command, B);
    r.bind("set_remote_model_choice", &set_remote_model_choice_command, B);
    r.bind("set_remote_enabled", &set_remote_enabled, B);
    r.bind("get_remote_ledger", &get_remote_ledger, B);
    r.bind("get_remote_usage", &get_remote_usage, B);
    r.bind("get_remote_usage_by_model", &get_remote_usage_by_model, B);
    r.bind("get_remote_usage_tasks", &get_remote_usage_tasks, B);
    r.bind("list_remote_models", &list_remote_models, B);
    r.bind("get_remote_models", &get_remote_models, B);
    r.bind("run_speed_test", &run_speed_test, B);
    r.bind("check_remote_asr_health_cmd", &check_remote_asr_health_cmd, B);
}

}  // namespace ql::app
