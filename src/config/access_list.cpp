/*
 * Builds and queries the table of which window may call which shell command key.
 * resolve_access_list checks each built-in grant against the given Capability, both its permission
 * and its window, before copying it into the list. The first mismatch throws, so no partial list
 * is returned. AccessList::allows then answers from that table alone and refuses a key or window
 * it does not hold.
 */
#include "config/access_list.h"

#include <algorithm>
#include <stdexcept>

namespace ql::config {
namespace {

// The views point at string literals, which live for the whole run, so the table can be constexpr.
struct Grant {
    std::string_view key;
    std::string_view permission;  // the capability's permission that allows the key
    std::string_view window;
};

// The shell keys each window's pages call, and nothing more: the stand-alone windows
// (overlay, floating ball, print) reach the native side only through program commands.
constexpr Grant GRANTS[] = {
    {"plugin:event|listen", "core:event:default", "main"},
    {"plugin:event|unlisten", "core:event:default", "main"},
    {"plugin:window|minimize", "core:window:allow-minimize", "main"},
    {"plugin:window|toggle_maximize", "core:window:allow-toggle-maximize", "main"},
    {"plugin:window|close", "core:window:allow-close", "main"},
    {"plugin:window|is_maximized", "core:window:allow-is-maximized", "main"},
    {"plugin:window|start_dragging", "core:window:allow-start-dragging", "main"},
    {"plugin:app|version", "core:app:default", "main"},
    {"plugin:dialog|open", "dialog:default", "main"},
    {"plugin:shell|open", "shell:allow-open", "main"},
    {"plugin:updater|check", "updater:default", "main"},
    {"plugin:updater|download_and_install", "updater:default", "main"},
    {"plugin:resources|close", "core:resources:default", "main"},
    {"plugin:process|restart", "process:default", "main"},
};

}  // namespace

bool AccessList::allows(std::string_view key, std::string_view window_label) const {
    auto it = allowed.find(key);
    return it != allowed.end() && it->second.count(window_label) > 0;
}

AccessList resolve_access_list(const Capability& capability) {
    AccessList list;
    // Takes in every window of the capability, even one without a grant; being listed here does
    // not make allows() return true.
    list.windows.insert(capability.windows.begin(), capability.windows.end());
    for (const Grant& g : GRANTS) {
        if (!capability.grants(g.permission))
            throw std::invalid_argument("'" + std::string(g.key) + "' needs the permission '" +
                                        std::string(g.permission) + "', which the capability lacks");
        if (std::find(capability.windows.begin(), capability.windows.end(), g.window) == capability.windows.end())
            throw std::invalid_argument("'" + std::string(g.key) + "' is granted to '" + std::string(g.window) +
                                        "', a window outside the capability");
        // The first row for a key creates its set; further rows for the same key add their windows
        // to it, and a repeated pair changes nothing.
        list.allowed[std::string(g.key)].emplace(g.window);
    }
    return list;
}

}  // namespace ql::config
