#include "audio/register_audio_commands.h"

#include "dispatch/core_services.h"
#include "audio/devices/device_commands.h"
#include "audio/devices/output_device_info.h"

namespace ql::audio {

void register_audio_commands(dispatch::Registry& r) {
    using dispatch::RunOn;
    // These wait on the audio server (the probe for half a second): off the task pool.
    r.bind("get_audio_devices", &get_audio_devices, RunOn::Blocking);
    r.bind("trigger_microphone_permission", &trigger_microphone_permission, RunOn::Blocking);
    r.bind("check_system_audio_permissions_command", &check_system_audio_permissions_command, RunOn::Blocking);
    r.bind("get_active_audio_output", &get_active_audio_output, RunOn::Blocking);
    r.bind("trigger_system_audio_permission_command", &trigger_system_audio_permission_command);
    r.bind("check_screen_recording_permission_command", &check_screen_recording_permission_command);
    r.bind("request_screen_recording_permission_command", &request_screen_recording_permission_command);
    // Asks the audio server, which may be slow or stopped: never on the main thread.
    r.bind("get_default_audio_devices", &get_default_audio_devices, RunOn::Blocking);
    r.bind("open_system_sound_settings", &open_system_sound_settings);

    dispatch::CoreServices services;
    services.get_default_output_device = []() -> Result<std::string> {
        auto host = platform::audio::default_audio_host();
        auto device = host->default_render_device();
        if (!device) return std::move(device).error();  // the server's failure, e.g. no answer in time
        if (!*device) return Error{ErrorKind::NotFound, "No default output device found"};
        return (*device)->name;
    };
    dispatch::set_core_services(std::move(services));
}

}  // namespace ql::audio
