#include "recording/start_flows.h"

#include "app/dispatch/app_handle.h"
#include "audio_processing/level_monitor.h"
#include "tray/tray_menu.h"

namespace ql::recording {

StartServices default_start_services() {
    StartServices s;
    s.select_transcription_engine = [](dispatch::AppHandle&) -> Result<void> {
        return Error{ErrorKind::Unsupported, "speech recognition is not available yet"};
    };
    s.default_devices = system_default_devices();
    s.update_tray_menu = [](dispatch::AppHandle& app) { tray::update_tray_menu(app); };
    s.start_level_monitoring = [](dispatch::AppHandle& app, std::vector<std::string> names) {
        runtime::EventBus* bus = &app.events();
        audio::start_level_monitoring(
            [bus](std::string_view event, const nlohmann::ordered_json& payload) {
                bus->emit(event, payload);
                return true;
            },
            std::move(names));
    };
    return s;
}

}  // namespace ql::recording
