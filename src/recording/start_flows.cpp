/*
 * Starts a recording, with default or caller-named devices, through one shared sequence,
 * run_start. It checks the engine, picks devices, builds and starts a RecordingManager, publishes
 * it in RECORDING_MANAGER, then sets IS_RECORDING and connects transcription, listeners and the
 * interface. Until the manager is published a failure just drops the local object; after that
 * PublishedStartUndo takes the recording down unless it is disarmed. StartGuard admits one start
 * at a time and wakes the threads that wait in wait_for_start_to_end.
 */
#include "recording/start_flows.h"

#include <chrono>
#include <condition_variable>

#include "dispatch/app_handle.h"
#include "common/json.h"
#include "common/keyed_error.h"
#include "common/log.h"
#include "common/message_keys.h"
#include "platform/process/local_time.h"
#include "shared/recording_flags.h"
#include "recording_files/recording_preferences.h"
#include "recording/audio_test.h"
#include "recording/default_device_follower.h"
#include "recording/start_callbacks.h"
#include "runtime/job_registry.h"
#include "transcription/engine_selection.h"
#include "transcription/transcription_worker.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_commands";
constexpr const char* WORKER_TARGET = "app_lib::audio::transcription::worker";

// True while a StartGuard that acquired it lives. It is atomic so that start_in_progress can read
// it without the mutex; the change to false is made under `start_end_mutex` for the waiters.
std::atomic<bool> starting{false};
// Wakes the stops that wait for the start to end.
std::mutex start_end_mutex;
std::condition_variable start_ended;

// Held from the IS_RECORDING check to the end of the start, so two starts cannot both pass.
class StartGuard {
public:
    // exchange returns the old value: the first start reads false and acquires, a second one reads
    // true and does not.
    StartGuard() : acquired_(!starting.exchange(true)) {}
    ~StartGuard() {
        // A start that was turned away must leave the flag alone, since it belongs to the start
        // still running.
        if (!acquired_) return;
        {
            // The lock matters although the flag is atomic: without it, the change and the notify
            // could both fall between a waiter's check and its sleep, and that waiter would not
            // wake.
            std::lock_guard lock(start_end_mutex);
            starting = false;
        }
        start_ended.notify_all();
    }
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;
    bool acquired() const { return acquired_; }

private:
    bool acquired_;
};

// What the two public entries hand to run_start. The device ids are read only when `custom` is
// set; an absent id there means that the caller named no such device.
struct StartRequest {
    bool custom = false;  // the second flow: the caller names the devices
    std::optional<std::string> microphone_id;
    std::optional<std::string> system_id;
    std::optional<std::string> meeting_name;
};

// Lists the devices as they were asked for, not as they were resolved. A custom start that names
// only the system device "Speakers" reports "Default Microphone" and "Speakers"; a default start
// reports the two fixed labels even when preferred devices were chosen.
nlohmann::ordered_json started_payload(const StartRequest& r) {
    nlohmann::ordered_json j;
    j["message"] = r.custom ? "Recording started with custom devices and parallel processing"
                            : "Recording started successfully with parallel processing";
    if (r.custom)
        j["devices"] = {r.microphone_id.value_or("Default Microphone"), r.system_id.value_or("Default System Audio")};
    else
        j["devices"] = {"Default Microphone", "Default System Audio"};
    j["workers"] = RECORDING_WORKERS;
    return j;
}

// Sends the raw error next to a message meant for the user. The two key fields are added only when
// there is a key, so a receiver must cope with their absence.
void emit_model_check_failure(dispatch::AppHandle& app, const Error& error) {
    nlohmann::ordered_json j;
    j["error"] = error.message;
    if (const Message* key = current_key(error)) j["errorKey"] = message_json(*key);
    const Message user = engine_check_user_key(error);
    j["userMessage"] = user.text;
    if (!user.key.empty()) j["userMessageKey"] = message_json(user);
    j["actionable"] = false;
    app.events().emit("transcription-error", j);
}

// True when a microphone was wanted and none exists, so only the output device is captured.
// Without a preferred or named microphone the default one is wanted: a named start that names
// none takes it up as soon as the recording runs, so there it counts only when it is missing.
bool captures_system_audio_only(const StartRequest& r, const DeviceChoice& choice, const DefaultDevices& defaults) {
    if (choice.microphone || !choice.system) return false;
    if (!r.custom) return true;
    if (r.microphone_id) return false;
    // With no lookup function supplied, the default microphone counts as missing.
    return !defaults.microphone || !defaults.microphone();
}

// Takes a recording whose start failed after it was published back down.
struct PublishedStartUndo {
    // Cleared by run_start once the transcript listener and the live-lines source are installed;
    // until then each way out, by return or exception, runs the teardown.
    bool armed = true;
    PublishedStartUndo() = default;
    PublishedStartUndo(const PublishedStartUndo&) = delete;
    PublishedStartUndo& operator=(const PublishedStartUndo&) = delete;
    // Ends the follower first, then the manager, then clears the flag. In run_start this object is
    // declared after the StartGuard and so is destroyed before it: a stop waiting for the start
    // wakes only when the teardown is done.
    ~PublishedStartUndo() {
        if (!armed) return;
        log_error(LOG_TARGET, "❌ The recording's start failed part-way: stopping what it started");
        stop_default_device_follower();
        std::unique_ptr<RecordingManager> manager;
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            // Moved out under the lock but stopped after it is released, because the transcript
            // listener takes the same lock for each line.
            manager = std::move(RECORDING_MANAGER.manager);
        }
        if (manager) manager->stop_without_saving();
        shared::IS_RECORDING = false;
    }
};

// The order carries the error handling: checks that can refuse the start come before the streams
// open, and IS_RECORDING is set only after the manager is in its slot, so code that sees the flag
// can find the manager.
Result<void> run_start(dispatch::AppHandle& app, const StartRequest& r, const StartServices& services) {
    if (r.custom)
        log_info(LOG_TARGET, "Starting recording with specific devices: mic={}, system={}, meeting={}",
                 json::debug_optional(r.microphone_id), json::debug_optional(r.system_id),
                 json::debug_optional(r.meeting_name));
    else
        log_info(LOG_TARGET, "Starting recording with default devices, meeting: {}", json::debug_optional(r.meeting_name));

    // The flag is read under the guard: read before it, a start that ran to its end in between
    // would go unseen and its running manager would be replaced unsaved.
    StartGuard guard;
    const bool recording = shared::IS_RECORDING.load();
    log_info(LOG_TARGET, "🔍 IS_RECORDING state check: {}", recording);
    // The flag catches a recording that already runs, the guard a start that has not got that far.
    // Both give the caller the same error.
    if (recording || !guard.acquired()) return keyed_error(ErrorKind::InvalidInput, message_keys::ALREADY_RECORDING, {});
    // A voice model test shares the engine choice, the language and the level meter: it ends first.
    end_audio_test_for_recording();

    log_info(LOG_TARGET, "🔍 Validating transcription model availability before starting recording...");
    // A failed check is reported twice: as an event for the pages and as the returned error for
    // the caller.
    if (auto ready = services.select_transcription_engine(app); !ready) {
        log_error(LOG_TARGET, "Model validation failed: {}", ready.error().message);
        emit_model_check_failure(app, ready.error());
        return ready;
    }
    log_info(LOG_TARGET, "✅ Transcription model validation passed");

    DeviceChoice choice;
    if (r.custom) {
        // Resolved before the manager is built, so a failure here leaves nothing to undo.
        auto named = choose_named_devices(r.microphone_id, r.system_id);
        if (!named) return std::move(named).error();
        choice = std::move(*named);
        log_info(LOG_TARGET, "🚀 Starting async recording initialization with custom devices");
    } else {
        log_info(LOG_TARGET, "🚀 Starting async recording initialization");
    }

    // A copy, since `services` is const and may serve later starts. A bus set by the caller is
    // kept.
    auto options = services.manager;
    if (!options.saver.bus) options.saver.bus = &app.events();  // the saver's events reach this app's pages
    auto manager = std::make_unique<RecordingManager>(std::move(options));
    // Both flows need the folder and the auto-save choice; the preferred devices are used by the
    // default flow alone.
    const auto preferences = recording_files::load_recording_preferences(app);
    if (r.custom)
        log_info(LOG_TARGET, "📋 Loaded recording preferences: auto_save={}, save_folder={}", preferences.auto_save,
                 preferences.recordings_folder);
    else
        log_info(LOG_TARGET, "📋 Loaded recording preferences: auto_save={}, preferred_mic={}, preferred_system={}, save_folder={}",
                 preferences.auto_save, json::debug_optional(preferences.preferred_mic_device),
                 json::debug_optional(preferences.preferred_system_device), preferences.recordings_folder);
    const std::filesystem::path folder = preferences.recordings_folder.empty()
                                             ? recording_files::default_recordings_folder()
                                             : std::filesystem::path(preferences.recordings_folder);

    if (!r.custom) {
        choice = choose_preferred_devices(preferences.preferred_mic_device, preferences.preferred_system_device,
                                          services.default_devices);
        // One device is enough. Only when both are missing does the default flow give up.
        if (!choice.microphone && !choice.system) {
            log_error(LOG_TARGET, "❌ No audio devices available (neither microphone nor system audio)");
            return Error{ErrorKind::NotFound,
                         "No audio devices available: neither a microphone nor a system audio device was found"};
        }
    }

    // Only an absent name is replaced; an empty one counts as given and is passed on.
    manager->recording_saver().set_meeting_name(r.meeting_name ? *r.meeting_name : default_meeting_name());
    // The callbacks are in place before start() opens the streams, so an early audio error already
    // has somewhere to go.
    manager->state()->set_error_callback(recording_error_callback(app, manager->state()));
    manager->set_consumer_gone_notifier(consumer_gone_notifier(app));

    // Names for the level meter. The custom flow uses the ids as given, so a start that names no
    // device leaves the list empty and no level monitoring begins; the default flow uses the names
    // of the devices it found.
    std::vector<std::string> level_names;
    if (r.custom) {
        if (r.microphone_id) level_names.push_back(*r.microphone_id);
        if (r.system_id) level_names.push_back(*r.system_id);
    } else {
        if (choice.microphone) level_names.push_back(choice.microphone->name);
        if (choice.system) level_names.push_back(choice.system->name);
    }

    // Without a reader for the transcript choice the answer is nullopt, which means no streaming
    // mode.
    const bool streaming_mode =
        decide_streaming_mode(services.read_transcript_choice ? services.read_transcript_choice(app) : std::nullopt,
                              services.is_remote_streaming_asr);
    if (streaming_mode) log_info(LOG_TARGET, "🎙️ 流式模式（R-ARO 或远程流式）：VAD 将被绕过，持续喂音频");

    // The steps above can take long (the engine check above all). An exit that began meanwhile
    // would not wait for a recording it did not see start: nothing is started for it.
    if (runtime::jobs().closing()) {
        log_warn(LOG_TARGET, "The application is exiting: the recording is not started");
        return keyed_error(ErrorKind::Cancelled, message_keys::START_EXITING, {});
    }
    // The manager is still a local here, so a failed start is never visible in RECORDING_MANAGER
    // and the undo is not needed.
    auto transcription_input = manager->start(StartParameters{
        .microphone = choice.microphone,
        .system = choice.system,
        .recordings_folder = folder,
        .auto_save = preferences.auto_save,
        .follow_mic = choice.follow_mic,
        .follow_system = choice.follow_system,
        .streaming_mode = streaming_mode,
    });
    if (!transcription_input)
        return keyed_error(transcription_input.error().kind, message_keys::START_FAILED,
                           {{"error", transcription_input.error()}});

    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        RECORDING_MANAGER.manager = std::move(manager);  // an earlier manager is released here
    }
    // From here the recording runs. A step below that throws (no thread can be started) takes
    // it down again: with IS_RECORDING never set no stop would come, and its follower and
    // streams would run on to the exit and hold it.
    PublishedStartUndo undo;
    // Needed only when a side follows the system default. The state is fetched from the slot again
    // because the local `manager` was moved from.
    if (choice.follow_mic || choice.follow_system) {
        std::shared_ptr<RecordingState> state;
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            if (RECORDING_MANAGER.manager) state = RECORDING_MANAGER.manager->state();
        }
        auto follower = services.follower;
        // Unless the follower has a host of its own, it uses the one given for the manager.
        if (!follower.host) follower.host = services.manager.host;
        if (state)
            start_default_device_follower(app, std::move(state), choice.follow_mic, choice.follow_system,
                                          std::move(follower));
    }

    // An exit that began while the streams opened: no stop will come for this recording.
    if (runtime::jobs().closing()) {
        // The undo is still armed at this point, so this return also stops the follower and the
        // manager just published.
        log_warn(LOG_TARGET, "The application is exiting: the recording is not started");
        return keyed_error(ErrorKind::Cancelled, message_keys::START_EXITING, {});
    }

    log_info(LOG_TARGET, "🔍 Setting IS_RECORDING to true and resetting SPEECH_DETECTED_EMITTED");
    shared::IS_RECORDING = true;
    // Reset before the transcription is spawned, so that it does not begin with the value an
    // earlier recording left behind.
    transcription::SPEECH_DETECTED_EMITTED = false;
    log_info(WORKER_TARGET, "🔍 SPEECH_DETECTED_EMITTED reset to: {}", transcription::SPEECH_DETECTED_EMITTED.load());

    if (services.spawn_transcription) services.spawn_transcription(app, std::move(*transcription_input));
    register_transcript_listener(app);
    log_info(LOG_TARGET, "✅ Transcript-update event listener registered for history persistence");
    install_live_segments_source();
    // From here on a failure no longer takes the recording down: what follows only announces it
    // and updates the interface.
    undo.armed = false;

    // The bus delivers to every receiver and has no failure to report; the recording runs on.
    app.events().emit("recording-started", started_payload(r));
    // A true result implies that `choice.system` is set, which the dereference below relies on.
    if (captures_system_audio_only(r, choice, services.default_devices)) {
        log_warn(LOG_TARGET, "🎤 No microphone found: this recording captures the system audio only");
        nlohmann::ordered_json only;
        only["system_audio"] = choice.system->name;
        app.events().emit(SYSTEM_AUDIO_ONLY_EVENT, only);
    }

    if (services.update_tray_menu) services.update_tray_menu(app);
    if (!level_names.empty() && services.start_level_monitoring)
        services.start_level_monitoring(app, std::move(level_names));
    if (services.started) services.started(app);

    if (r.custom)
        log_info(LOG_TARGET, "✅ Recording started with custom devices using async-first approach");
    else
        log_info(LOG_TARGET, "✅ Recording started successfully with async-first approach");
    return {};
}

}  // namespace

// A model starting with "r-aro-" streams whatever the provider. A remote choice, known by its
// model prefix or by its provider, streams only if the callback says so; with no callback it does
// not. Other choices, and no choice, give false.
bool decide_streaming_mode(const std::optional<TranscriptChoice>& choice,
                           const std::function<bool()>& is_remote_streaming_asr) {
    if (!choice) return false;
    if (choice->model.starts_with("r-aro-")) return true;
    const bool remote = choice->model.starts_with("qwen3-asr-remote") || choice->provider == "remote-qwen3-asr";
    return remote && is_remote_streaming_asr && is_remote_streaming_asr();
}

// Local time to the second, so 14:05:09 ends the name with "14-05-09". Two starts within the same
// second get the same name.
std::string default_meeting_name() {
    return "Rec_" + platform::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d_%H-%M-%S");
}

// A snapshot: the start may end right after the read. A caller that needs the end uses
// wait_for_start_to_end.
bool start_in_progress() { return starting.load(); }

// Waits without a limit, and returns whether the start succeeded or failed, so the caller has to
// look at IS_RECORDING afterwards. It must not be called from the thread that runs the start: the
// flag is cleared only when that start's guard is destroyed.
void wait_for_start_to_end() {
    if (!starting.load()) return;
    log_info(LOG_TARGET, "⏳ A start is in progress: the stop waits for it to finish");
    std::unique_lock lock(start_end_mutex);
    // The predicate is checked under the mutex before sleeping, so a start that ended since the
    // first check does not leave this waiting.
    start_ended.wait(lock, [] { return !starting.load(); });
}

// A credential refusal is tested first and so wins whatever the error's kind. NotFound then reads
// as a model that is not ready, and anything else carries the error itself in the message.
Message engine_check_user_key(const Error& error) {
    if (transcription::is_credential_refusal(error)) return keyed_message(message_keys::START_CREDENTIAL_REFUSED, {});
    if (error.kind == ErrorKind::NotFound) return keyed_message(message_keys::START_MODEL_NOT_READY, {});
    return keyed_message(message_keys::START_CANNOT, {{"error", error}});
}

std::string engine_check_user_message(const Error& error) { return engine_check_user_key(error).text; }

// Device ids stay empty here; the choice comes from the stored preferences and
// `services.default_devices`.
Result<void> start_recording_with_default_devices(dispatch::AppHandle& app, std::optional<std::string> meeting_name,
                                                  const StartServices& services) {
    return run_start(app,
                     StartRequest{.custom = false,
                                  .microphone_id = std::nullopt,
                                  .system_id = std::nullopt,
                                  .meeting_name = std::move(meeting_name)},
                     services);
}

// Either id may be absent. Both go to choose_named_devices unchanged, and the stored device
// preferences are not consulted.
Result<void> start_recording_with_specific_devices(dispatch::AppHandle& app,
                                                   std::optional<std::string> microphone_id,
                                                   std::optional<std::string> system_id,
                                                   std::optional<std::string> meeting_name,
                                                   const StartServices& services) {
    return run_start(app,
                     StartRequest{.custom = true,
                                  .microphone_id = std::move(microphone_id),
                                  .system_id = std::move(system_id),
                                  .meeting_name = std::move(meeting_name)},
                     services);
}

}  // namespace ql::recording
