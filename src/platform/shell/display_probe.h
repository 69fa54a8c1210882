#pragma once
// Whether the shell will find a display, asked before the program creates anything.

#include <optional>
#include <string>

namespace ql::platform::shell {

struct DisplayProblem {
    std::string display;  // the X display that could not be opened; empty when none is set
};

// The shell runs on X11 unless GDK_BACKEND names another backend; for X11 a connection is
// opened and closed again. Another backend is left to the toolkit's own start.
std::optional<DisplayProblem> find_display_problem();

}  // namespace ql::platform::shell
