#pragma once
// The environment the program was started with. The program adds to its own environment for
// itself and its helpers (log variables, the web engine's options); the programs it opens for
// the user (browser, file manager, sound settings, its own restart) get the user's one instead.

#include <string>
#include <vector>

namespace ql::platform {

// Called first thing in the entry, before anything changes the environment. Later calls keep
// the first copy.
void capture_startup_environment();

// "NAME=value" entries in the order they came; the current environment when never captured.
std::vector<std::string> startup_environment();

// The entries as a null-terminated array for exec/spawn calls; valid while `entries` lives.
std::vector<char*> environment_pointers(std::vector<std::string>& entries);

}  // namespace ql::platform
