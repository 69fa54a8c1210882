#pragma once

#include <string>
#include <vector>

namespace ql::platform::shell {
class Shell;
}

namespace ql::app {

// A second launch handed over to this instance: bring the main window to the front. The
// arguments and the working folder are not used. Main thread.
void on_second_instance(platform::shell::Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace ql::app
