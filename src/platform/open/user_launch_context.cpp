/*
 * Builds a GIO launch context that restores the start-up environment: the first pass sets the
 * recorded variables, the second unsets those the process has gained since.
 */
#include "platform/open/user_launch_context.h"

#include <set>
#include <string>

#include "platform/process/startup_environment.h"

namespace ql::platform {

LaunchContextPtr new_user_launch_context() {
    LaunchContextPtr context(g_app_launch_context_new());
    std::set<std::string> names;
    for (const auto& entry : startup_environment()) {
        // Splitting at the first "=" keeps later ones in the value: "A=b=c" gives A and "b=c".
        const auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string name = entry.substr(0, eq);
        g_app_launch_context_setenv(context.get(), name.c_str(), entry.c_str() + eq + 1);
        names.insert(name);
    }
    gchar** now = g_get_environ();
    for (gchar** e = now; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!names.contains(name)) g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
    g_strfreev(now);
    return context;
}

}  // namespace ql::platform
