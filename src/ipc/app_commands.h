#pragma once
// The shell's app group, answered from the generated configuration.

#include "assets/generated_context.h"
#include "ipc/router.h"

namespace ql::ipc {

// "plugin:app|version": the application's version text. `context` must outlive the router.
void register_app_commands(Router& router, const assets::GeneratedContext& context);

}  // namespace ql::ipc
