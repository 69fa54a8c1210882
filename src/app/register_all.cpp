/*
 * Wires the subsystems to the command dispatcher at start-up. run() calls the one public function
 * before it builds the dispatcher over the same registry, and each subsystem then receives that
 * registry by reference and adds its own commands. Before that, a set of callbacks is handed to
 * the dispatch layer and one more to transcription, so that callers there reach audio, model,
 * helper and recording code without naming it.
 */
#include "app/register_all.h"

#include "app/commands/feedback_commands.h"
#include "app/commands/recording_start_commands.h"
#include "app/commands/register_core_commands.h"
#include "app/commands/register_remote_commands.h"
#include "app/commands/switch_asr_model.h"
#include "app/setup.h"
#include "audio/devices/device_discovery.h"
#include "audio/register_audio_commands.h"
#include "audio_files/register_audio_files_commands.h"
#include "audio_pipeline/system_audio_commands.h"
#include "audio_processing/register_audio_processing_commands.h"
#include "subtitle/subtitle_feed.h"
#include "database/register_storage_commands.h"
#include "floating_ball/floating_ball.h"
#include "diagnostics/diag_commands.h"
#include "dispatch/core_services.h"
#include "llama_sidecar/llama_sidecar.h"
#include "model_download/catalogue.h"
#include "model_download/models_directory.h"
#include "platform/desktop/sound_settings.h"
#include "persistence/checkpoint_recovery.h"
#include "recording/preference_commands.h"
#include "recording/state_queries.h"
#include "remote_messages/remote_notices.h"
#include "retranscription/retranscription_commands.h"
#include "transcription/flow_commands.h"
#include "transcription/recording_pause_query.h"
#include "transcription/register_transcription_commands.h"
#include "history/register_history_commands.h"
#include "model_download/register_model_commands.h"
#include "notifications/commands.h"
#include "summary/register_summary_commands.h"
#include "translation/register_translation_commands.h"
#include "tts/register_tts_commands.h"

namespace ql::app {

namespace {

// The core services whose owners register no command of their own, or stand below the
// subsystems that call them.
void install_core_services() {
    // Filled as a local value and handed over whole at the end. The callbacks capture nothing, so
    // they stay valid after this function has returned.
    dispatch::CoreServices s;
    // Only the name leaves the audio layer; a failed look-up passes its error on unchanged.
    s.default_input_device_name = []() -> Result<std::string> {
        auto device = audio::default_input_device_name();
        if (!device) return std::move(device).error();
        return std::move(device->name);
    };
    // Installed means what the model list says: every required file in the current models folder.
    s.find_local_model = [](const std::string& id) -> std::optional<dispatch::CoreServices::ModelEntry> {
        // An unknown id gives nullopt, while a known model with files missing still gives an
        // entry, whose last field is then false. The models folder is asked for on each call, not
        // captured here, so a later change of folder counts.
        const auto* spec = model_download::find_model_spec(id);
        if (!spec) return std::nullopt;
        return dispatch::CoreServices::ModelEntry{
            spec->id, spec->display_name,
            model_download::model_files_present(model_download::current_models_dir(), *spec)};
    };
    // Not the call the exit uses: run() gives its clean-up shutdown_llama_helper instead.
    s.stop_llama_helper = [] { llama_sidecar::stop_llama_helper(); };
    s.open_sound_settings = [] { return platform::open_sound_settings(); };
    // This moves the table away, so a new service has to be assigned above this line.
    dispatch::set_core_services(std::move(s));
    transcription::set_recording_pause_query(recording::active_recording_is_paused);
}

}  // namespace

void register_all_commands(dispatch::Registry& registry) {
    // Comes first, so the services are in place before any subsystem's registration function runs.
    install_core_services();
    app::register_core_commands(registry);
    app::register_remote_commands(registry);
    // Binds warm_remote_streaming, whose body is the function run_setup also uses for its own
    // warm-up.
    app::register_setup_commands(registry);
    audio::register_audio_commands(registry);
    audio_files::register_audio_files_commands(registry);
    audio_pipeline::register_audio_pipeline_commands(registry);
    audio_processing::register_audio_processing_commands(registry);
    recording::register_recording_commands(registry);
    app::register_recording_start_commands(registry);
    app::register_switch_asr_model_command(registry);
    subtitle::register_subtitle_commands(registry);
    database::register_storage_commands(registry);
    transcription::register_transcription_commands(registry);
    history::register_history_commands(registry);
    transcription::register_flow_commands(registry);
    model_download::register_model_commands(registry);
    app::register_feedback_commands(registry);
    diagnostics::register_diagnostics_commands(registry);
    remote_messages::register_remote_message_commands(registry);
    summary::register_summary_commands(registry);
    retranscription::register_retranscription_commands(registry);
    persistence::register_persistence_commands(registry);
    translation::register_translation_commands(registry);
    notifications::register_notification_commands(registry);
    tts::register_tts_commands(registry);
    floating_ball::register_floating_ball_commands(registry);
}

}  // namespace ql::app
