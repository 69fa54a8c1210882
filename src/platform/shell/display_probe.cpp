/*
 * Checks that an X11 display can be opened, by connecting once and closing at once.
 */
#include "platform/shell/display_probe.h"

#include <cstdlib>
#include <string_view>

#include <X11/Xlib.h>

namespace ql::platform::shell {

std::optional<DisplayProblem> find_display_problem() {
    // An unset or empty backend counts as X11, and so does a list that contains it, such as
    // "wayland,x11".
    if (const char* backend = std::getenv("GDK_BACKEND"); backend && *backend &&
                                                          std::string_view(backend).find("x11") == std::string_view::npos)
        return std::nullopt;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return DisplayProblem{};
    Display* display = XOpenDisplay(name);
    if (!display) return DisplayProblem{.display = name};
    XCloseDisplay(display);
    return std::nullopt;
}

}  // namespace ql::platform::shell
