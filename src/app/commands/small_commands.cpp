#include "app/commands/small_commands.h"

#include <fmt/format.h>

#include "dispatch/core_services.h"
#include "common/log.h"

namespace ql::app {

Result<shared::ProcessingQueueStatus> get_transcription_status() { return shared::ProcessingQueueStatus{}; }

Result<void> floating_ball_diag(const std::string& msg) {
    log_info("app_lib::floating_ball", "[floatprobe] {}", msg);
    return {};
}

// Printing starts on the main loop after this reply: the page's own print is its fallback
// only when the call fails.
Result<void> print_window(dispatch::Window& window) { return window.print(); }

Result<shared::DefaultDeviceNames> get_default_audio_devices() {
    const auto services = dispatch::core_services();
    shared::DefaultDeviceNames names;
    // A failed lookup only leaves its member null; one that is more than "no such device"
    // (the audio server not answering, say) is worth a line.
    auto take = [](Result<std::string> r, std::optional<std::string>& out, const char* what) {
        if (r) {
            out = std::move(*r);
        } else if (r.error().kind != ErrorKind::NotFound) {
            log_warn("app_lib", "default {} device: {}", what, r.error().message);
        }
    };
    take(services->default_input_device_name(), names.microphone, "input");
    take(services->get_default_output_device(), names.speaker, "output");
    return names;
}

Result<std::vector<shared::LocalSummaryModel>> summary_local_models() {
    const auto services = dispatch::core_services();
    std::vector<shared::LocalSummaryModel> out;
    for (std::string_view id : shared::LOCAL_SUMMARY_MODEL_IDS) {
        auto entry = services->find_local_model(std::string(id));
        if (!entry) continue;  // not in the catalogue
        out.push_back({std::move(entry->id), std::move(entry->display_name), entry->installed});
    }
    return out;
}

Result<void> open_system_sound_settings() {
    auto r = dispatch::core_services()->open_sound_settings();
    if (!r) return Error{r.error().kind, fmt::format("Failed: {}", r.error().message)};
    return {};
}

Result<void> focus_main_window(dispatch::AppHandle& app) {
    auto window = app.get_window("main");
    if (!window) return Error{ErrorKind::NotFound, "Main window not found"};
    if (auto r = window->show(); !r) {
        return Error{r.error().kind, fmt::format("Failed to show main window: {}", r.error().message)};
    }
    if (auto r = window->set_focus(); !r) {
        return Error{r.error().kind, fmt::format("Failed to focus main window: {}", r.error().message)};
    }
    return {};
}

Result<void> start_window_drag(dispatch::Window& window) { return window.start_dragging(); }

Result<void> clear_all_model_backends() {
    const auto services = dispatch::core_services();
    // The events go out only after every recogniser lock has been released.
    const std::vector<std::string> unloaded = services->release_local_recognizers();
    for (const auto& model : unloaded) services->emit_model_unloaded(model);
    services->unload_opus_engines();
    services->stop_llama_helper();
    log_info("app_lib", "All model backends cleared");
    return {};
}

}  // namespace ql::app
