#pragma once
// The command dispatcher: routes a page call by its exact name to the bound body.

#include "dispatch/app_handle.h"
#include "dispatch/command_call.h"
#include "dispatch/registry.h"

namespace ql::dispatch {

class Dispatcher {
public:
    // Both must outlive the dispatcher and every call it has started.
    Dispatcher(const Registry& registry, AppHandle& app) : registry_(registry), app_(app) {}

    // True when `call.name` is one of the commands: the call then gets exactly one reply,
    // before this returns for a synchronous command, later from a runtime task for an
    // asynchronous one (or a synchronous one bound with RunOn::Blocking). False for any other name: nothing is replied, and the shell answers
    // with not_found_error(name).
    bool handle_command(CommandCall call) const;

private:
    const Registry& registry_;
    AppHandle& app_;
};

}  // namespace ql::dispatch
