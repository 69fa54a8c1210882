#include "app/commands/register_core_commands.h"

#include "audio_processing/audio_processing_flags.h"
#include "app/commands/frontend_log.h"
#include "app/commands/read_audio_file.h"
#include "app/commands/small_commands.h"

namespace ql::app {

void register_core_commands(dispatch::Registry& r) {
    r.bind("frontend_log", &frontend_log);
    r.bind("floating_ball_diag", &floating_ball_diag);
    r.bind("get_transcription_status", &get_transcription_status);
    r.bind("get_audio_processing_flags", &audio_processing::get_audio_processing_flags);
    r.bind("set_audio_processing_flags", &audio_processing::set_audio_processing_flags);
    // A whole file can be large: read it off the main thread.
    r.bind("read_audio_file", [](const std::string& path) { return read_audio_file(path); },
           dispatch::RunOn::Blocking);
    r.bind("print_window", &print_window);
    // Asks the audio server, which may be slow or stopped: never on the main thread.
    r.bind("get_default_audio_devices", &get_default_audio_devices, dispatch::RunOn::Blocking);
    r.bind("summary_local_models", &summary_local_models);
    r.bind("open_system_sound_settings", &open_system_sound_settings);
    r.bind("focus_main_window", &focus_main_window);
    r.bind("clear_all_model_backends", &clear_all_model_backends);
    r.bind("start_window_drag", &start_window_drag);
}

}  // namespace ql::app
