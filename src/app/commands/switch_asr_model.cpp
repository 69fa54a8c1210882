/*
 * Changes the streaming speech engine while a recording runs. `switch_asr_model` checks the stored
 * choice, prepares the new engine, then points the audio pipeline at a fresh channel and starts a
 * task reading from it. Whatever can be refused is settled before the channel is replaced, so an
 * error leaves the running transcription as it was. The outside steps come in through
 * `SwitchServices`, whose real versions `default_switch_services` supplies.
 */
#include "app/commands/switch_asr_model.h"

#include <mutex>

#include "dispatch/app_handle.h"
#include "dispatch/registry.h"
#include "audio_pipeline/audio_pipeline_manager.h"
#include "common/log.h"
#include "database/manager.h"
#include "history/transcript_config.h"
#include "shared/recording_flags.h"
#include "recording/recording_manager.h"
#include "recording/start_flows.h"
#include "transcription/engine_selection.h"
#include "transcription/live_provider.h"
#include "transcription/live_transcription.h"
#include "shared/remote_service.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";
constexpr const char* R_ARO_NAME = "r-aro";
constexpr const char* REMOTE_STREAMING_NAME = "Remote ASR Streaming";

// Held for a whole switch: two overlapping switches would each replace the other's channel.
std::mutex switch_lock;

// Judges the stored choice before an engine is prepared. A model starting with "r-aro-" passes
// whatever the provider; a remote one, known by model prefix or by provider, passes only in
// streaming mode; others are refused.
bool passes_gate(const StoredChoice& c, const SwitchServices& services) {
    if (c.model.starts_with("r-aro-")) return true;
    const bool remote = c.model.starts_with("qwen3-asr-remote") || c.provider == "remote-qwen3-asr";
    return remote && services.is_remote_streaming_asr();
}

}  // namespace

SwitchServices default_switch_services() {
    SwitchServices s;
    // The result is dropped, so a failed sync does not stop the switch.
    s.sync_remote_model = [](const std::string& model) { (void)shared::sync_explicit_remote_asr_model(model); };
    s.read_config = [](dispatch::AppHandle& app) -> Result<StoredChoice> {
        auto state = app.state().try_get<database::AppState>();
        // The caller wraps this error under its own message key and reports it as `Io`, so the
        // `NotFound` kind does not reach the page as the outer kind.
        if (!state) return Error{ErrorKind::NotFound, "Database not initialized"};
        auto config = history::api_get_transcript_config(state->db.pool());
        if (!config) return std::move(config).error();
        return StoredChoice{std::move(config->provider), std::move(config->model)};
    };
    s.is_remote_streaming_asr = [] { return shared::is_remote_streaming_asr(); };
    s.select_engine = [](dispatch::AppHandle& app) { return transcription::select_transcription_engine(app); };
    s.create_provider = [](dispatch::AppHandle& app) { return transcription::create_live_provider(app); };
    s.respawn = [](dispatch::AppHandle& app, runtime::Receiver<audio::AudioChunk> input,
                   std::shared_ptr<transcription::TranscriptionProvider> provider) {
        return transcription::respawn_transcription_task(app, std::move(input), std::move(provider));
    };
    return s;
}

Result<void> switch_asr_model(dispatch::AppHandle& app, const std::optional<std::string>& remote_asr_model,
                              const SwitchServices& services) {
    log_info(LOG_TARGET, "🔀 CALLED switch_asr_model");
    std::lock_guard one_at_a_time(switch_lock);
    // Done before the recording test, so the model is synced even when nothing is being recorded.
    if (remote_asr_model) services.sync_remote_model(*remote_asr_model);
    // With no recording there is no channel to replace, and the command ends as a success without
    // an event.
    if (!shared::IS_RECORDING.load()) return {};

    auto choice = services.read_config(app);
    if (!choice)
        return keyed_error(ErrorKind::Io, message_keys::READ_ASR_CHOICE_FAILED, {{"error", choice.error()}});
    if (!passes_gate(*choice, services)) return keyed_error(ErrorKind::Unsupported, message_keys::SWITCH_STREAMING_ONLY, {});
    // The engine is made ready before the provider is created, and its error kind is kept for the
    // page.
    if (auto ready = services.select_engine(app); !ready)
        return keyed_error(ready.error().kind, message_keys::NEW_MODEL_UNAVAILABLE, {{"error", ready.error()}});
    auto provider = services.create_provider(app);
    if (!provider)
        return keyed_error(provider.error().kind, message_keys::NEW_ENGINE_FAILED, {{"error", provider.error()}});
    // An owned copy, because the provider is moved into the new task below while the name is still
    // needed for the log and the event.
    const std::string name((*provider)->name());
    // The gate judged the stored choice; this judges the engine actually created, which must be
    // one of the two names that can take over a running channel.
    if (name != R_ARO_NAME && name != REMOTE_STREAMING_NAME)
        return keyed_error(ErrorKind::Unsupported, message_keys::ENGINE_NO_SWITCH, {{"name", name}});

    std::shared_ptr<audio_pipeline::TranscriptionConsumerSlot> consumer;
    {
        // The manager's lock is held only to copy the shared pointer. The copy keeps the slot
        // alive afterwards, and the lock is not held while the new task is started.
        std::lock_guard lock(recording::RECORDING_MANAGER.lock);
        if (recording::RECORDING_MANAGER.manager) consumer = recording::RECORDING_MANAGER.manager->consumer_slot();
    }
    // Also reached when the recording ended during the preparation above and its manager is gone.
    if (!consumer) return keyed_error(ErrorKind::NotFound, message_keys::NO_SWITCHABLE_CHANNEL, {});

    auto [tx, rx] = runtime::make_channel<audio::AudioChunk>();
    // From here on audio goes to the new channel. Its receiving end already exists and is handed
    // to the new task in the next step.
    audio_pipeline::AudioPipelineManager::replace_consumer(*consumer, std::move(tx));
    auto task = services.respawn(app, std::move(rx), std::move(*provider));
    {
        std::lock_guard lock(recording::TRANSCRIPTION_TASK.lock);
        // The replaced task drains what it already has; the stop waits for it as well.
        if (recording::TRANSCRIPTION_TASK.handle.valid())
            recording::TRANSCRIPTION_TASK.replaced.push_back(std::move(recording::TRANSCRIPTION_TASK.handle));
        // The old handle has to be moved to `replaced` first, as this assignment would otherwise
        // lose the task that the stop must wait for.
        recording::TRANSCRIPTION_TASK.handle = std::move(task);
    }
    log_info(LOG_TARGET, "🔀 录音中切换流式 ASR 引擎完成: {}", name);
    nlohmann::ordered_json payload;
    payload["engine"] = name;
    // Sent last, once the new task is registered, so listeners hear only of a completed switch;
    // the payload is, for example, {"engine": "r-aro"}.
    app.events().emit("asr-engine-switched", payload);
    return {};
}

void register_switch_asr_model_command(dispatch::Registry& r) {
    // Preparing an engine loads models and probes the remote service.
    r.bind("switch_asr_model", [](std::optional<std::string> remote, dispatch::AppHandle& app) {
        // No services are passed, so the command runs with the function's default argument.
        return switch_asr_model(app, remote);
    }, dispatch::RunOn::Blocking);
}

}  // namespace ql::app
