#include "app/commands/register_core_commands.h"

#include "app/commands/frontend_log.h"
#include "app/commands/read_audio_file.h"
#include "app/commands/window_drag.h"

namespace ql::app {

void register_core_commands(dispatch::Registry& r) {
    r.bind("frontend_log", &frontend_log);
    // A whole file can be large: read it off the main thread.
    r.bind("read_audio_file", [](const std::string& path) { return read_audio_file(path); },
           dispatch::RunOn::Blocking);
    r.bind("start_window_drag", &start_window_drag);
}

}  // namespace ql::app
