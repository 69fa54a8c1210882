#pragma once
// GIO launches for the user: the programs started get the environment the program was
// started with (platform/process/startup_environment.h), not the one it made for itself.

#include <memory>

#include <gio/gio.h>

namespace ql::platform {

struct LaunchContextUnref {
    void operator()(GAppLaunchContext* c) const noexcept { g_object_unref(c); }
};
using LaunchContextPtr = std::unique_ptr<GAppLaunchContext, LaunchContextUnref>;

LaunchContextPtr new_user_launch_context();

}  // namespace ql::platform
