/*
 * Builds the set of calls a production start makes and holds the slot with the live transcription
 * task. During a start, one of these calls reads the model choice, another launches the task and
 * stores its handle in TRANSCRIPTION_TASK, where a later stop finds it. Each use of the slot here
 * is made under its lock.
 */
#include "recording/start_flows.h"

#include "dispatch/app_handle.h"
#include "audio_processing/level_monitor.h"
#include "database/manager.h"
#include "history/transcript_config.h"
#include "transcription/engine_selection.h"
#include "transcription/live_transcription.h"
#include "shared/remote_service.h"
#include "recording/tray_refresh.h"

namespace ql::recording {

TaskSlot TRANSCRIPTION_TASK;

// The lock is held across the loop, so the current task and the replaced ones are marked as one
// set.
void leave_live_transcription_to_stop() {
    std::lock_guard lock(TRANSCRIPTION_TASK.lock);
    TRANSCRIPTION_TASK.handle.leave_to_stop();
    for (const auto& task : TRANSCRIPTION_TASK.replaced) task.leave_to_stop();
}

StartServices default_start_services() {
    StartServices s;
    s.select_transcription_engine = [](dispatch::AppHandle& app) { return transcription::select_transcription_engine(app); };
    s.read_transcript_choice = [](dispatch::AppHandle& app) -> std::optional<TranscriptChoice> {
        // Read directly: an unreadable configuration only means no streaming, without a log line.
        auto state = app.state().try_get<database::AppState>();
        // A missing application state is treated like an unreadable configuration: no choice,
        // hence no streaming.
        if (!state) return std::nullopt;
        auto config = history::api_get_transcript_config(state->db.pool());
        if (!config) return std::nullopt;
        return TranscriptChoice{std::move(config->provider), std::move(config->model)};
    };
    s.is_remote_streaming_asr = [] { return shared::is_remote_streaming_asr(); };
    s.spawn_transcription = [](dispatch::AppHandle& app, runtime::Receiver<audio::AudioChunk> input) {
        // The task is spawned before the lock is taken, so the slot is held only for the move;
        // until then it still shows the previous handle.
        auto handle = transcription::spawn_transcription_task(app, std::move(input));
        std::lock_guard lock(TRANSCRIPTION_TASK.lock);
        TRANSCRIPTION_TASK.handle = std::move(handle);
    };
    s.default_devices = system_default_devices();
    s.update_tray_menu = [](dispatch::AppHandle& app) { refresh_tray_menu(app); };
    s.start_level_monitoring = [](dispatch::AppHandle& app, std::vector<std::string> names) {
        // The callback below keeps this pointer, so the event bus must outlive the level
        // monitoring that calls it.
        runtime::EventBus* bus = &app.events();
        audio_processing::start_level_monitoring(
            [bus](std::string_view event, const nlohmann::ordered_json& payload) {
                bus->emit(event, payload);
                return true;
            },
            std::move(names));
    };
    return s;
}

}  // namespace ql::recording
