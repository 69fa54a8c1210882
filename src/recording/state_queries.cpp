/*
 * Answers the pages' questions by locking RECORDING_MANAGER, reading the manager or its state, and
 * copying the answer out as JSON or text before the lock is released. An empty slot is an ordinary
 * case with its own reply. Stream rebuilds and reconnects hold the same lock while they work, so a
 * query that needs it can wait for them.
 */
#include "recording/state_queries.h"

#include <mutex>

#include "dispatch/registry.h"
#include "audio/devices/device_monitor_event.h"
#include "common/json.h"
#include "common/log.h"
#include "shared/recording_flags.h"
#include "recording/recording_manager.h"
#include "shared/session_state.h"
#include "shared/text_utils.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_commands";

// An absent duration becomes null rather than 0, so a page can tell "no value" from zero seconds.
nlohmann::ordered_json optional_seconds(std::optional<double> v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

bool active_recording_is_paused() {
    std::lock_guard lock(RECORDING_MANAGER.lock);
    return RECORDING_MANAGER.manager && RECORDING_MANAGER.manager->state()->paused.load();
}

nlohmann::ordered_json get_recording_state() {
    // The flag is separate from the slot and is read before waiting for the lock, so the reply can
    // pair it with a manager that changed during the wait. The empty-slot reply passes the flag on
    // instead of assuming false.
    const bool recording = shared::IS_RECORDING.load();
    std::lock_guard lock(RECORDING_MANAGER.lock);
    nlohmann::ordered_json j;
    if (!RECORDING_MANAGER.manager) {
        j["active_duration"] = nullptr;
        j["current_pause_duration"] = nullptr;
        j["is_active"] = false;
        j["is_paused"] = false;
        j["is_recording"] = recording;
        j["recording_duration"] = nullptr;
        // The three optional durations are null here, but the total is a number in both replies,
        // so a page can use it without a null check.
        j["total_pause_duration"] = 0.0;
        return j;
    }
    const auto& s = *RECORDING_MANAGER.manager->state();
    // Read in this order, then written in byte order of the keys.
    const bool paused = s.paused.load();
    // A paused recording does not count as active: recording_active true with paused true gives
    // is_active false and is_paused true.
    const bool active = s.recording_active.load() && !paused;
    const bool waiting = s.waiting_for_device.load();
    const auto recording_duration = s.get_recording_duration();
    const auto active_duration = s.get_active_recording_duration();
    const double total_pause = s.get_total_pause_duration();
    const auto current_pause = s.get_current_pause_duration();
    // ordered_json writes keys in the order they were first assigned, so a new field must be
    // assigned at its sorted place, here and in the empty-slot reply.
    j["active_duration"] = optional_seconds(active_duration);
    j["current_pause_duration"] = optional_seconds(current_pause);
    j["is_active"] = active;
    j["is_paused"] = paused;
    j["is_recording"] = recording;
    j["is_waiting_for_device"] = waiting;
    j["recording_duration"] = optional_seconds(recording_duration);
    j["total_pause_duration"] = total_pause;
    return j;
}

nlohmann::ordered_json get_reconnection_status() {
    nlohmann::ordered_json j;
    // Both keys are assigned before any return, which fixes their order; the later assignments
    // replace the values in place.
    j["is_reconnecting"] = false;
    j["disconnected_device"] = nullptr;
    std::lock_guard lock(RECORDING_MANAGER.lock);
    if (!RECORDING_MANAGER.manager) return j;
    const auto& s = *RECORDING_MANAGER.manager->state();
    // A lost entry without a device pointer has no name to show and is answered as if no device
    // were lost.
    if (auto lost = s.get_disconnected_device(); lost && lost->first) {
        nlohmann::ordered_json d;
        d["name"] = lost->first->name;
        d["device_type"] = lost->second == audio::DeviceType::Microphone ? "Microphone" : "System";
        j["disconnected_device"] = std::move(d);
    }
    j["is_reconnecting"] = s.is_reconnecting.load();
    return j;
}

nlohmann::ordered_json poll_audio_device_events() {
    std::lock_guard lock(RECORDING_MANAGER.lock);
    if (!RECORDING_MANAGER.manager) return nullptr;
    auto& receiver = RECORDING_MANAGER.manager->device_event_receiver();
    if (!receiver) return nullptr;
    // Takes one event off the queue per call: with three events queued, three polls return one
    // each and the fourth returns null.
    auto got = receiver->try_receive();
    if (!got) return nullptr;
    // The text is made before the payload call moves the event away.
    log_info(LOG_TARGET, "📱 Device event polled: {}", audio::debug_text(*got));
    return audio::device_event_payload(std::move(*got));
}

std::optional<std::string> get_recording_meeting_name() {
    std::lock_guard lock(RECORDING_MANAGER.lock);
    if (!RECORDING_MANAGER.manager) return std::nullopt;
    return RECORDING_MANAGER.manager->meeting_name();
}

std::optional<std::string> get_meeting_folder_path() {
    std::lock_guard lock(RECORDING_MANAGER.lock);
    if (!RECORDING_MANAGER.manager) return std::nullopt;
    auto folder = RECORDING_MANAGER.manager->meeting_folder();
    if (!folder) return std::nullopt;
    // A path may hold bytes that are not UTF-8, while JSON text must be UTF-8, so such bytes are
    // converted with loss rather than failing the query.
    return shared::utf8_lossy(folder->string());
}

nlohmann::ordered_json get_transcript_history() {
    std::lock_guard lock(RECORDING_MANAGER.lock);
    if (!RECORDING_MANAGER.manager) return nlohmann::ordered_json::array();
    return recording_files::page_form(RECORDING_MANAGER.manager->get_transcript_history());
}

void register_state_query_commands(dispatch::Registry& r) {
    using Json = Result<nlohmann::ordered_json>;
    r.bind("get_recording_state", []() -> Json { return get_recording_state(); });
    // Reads the atomic flag without the slot's lock, so it answers at once even while a rebuild
    // holds that lock.
    r.bind("is_recording", []() -> Result<bool> { return shared::IS_RECORDING.load(); });
    r.bind("is_recording_paused", []() -> Result<bool> { return active_recording_is_paused(); });
    r.bind("get_reconnection_status", []() -> Json { return get_reconnection_status(); });
    r.bind("poll_audio_device_events", []() -> Json { return poll_audio_device_events(); });
    r.bind("get_recording_meeting_name",
           []() -> Result<std::optional<std::string>> { return get_recording_meeting_name(); });
    r.bind("get_meeting_folder_path", []() -> Result<std::optional<std::string>> { return get_meeting_folder_path(); });
    r.bind("get_transcript_history", []() -> Json { return get_transcript_history(); });
}

}  // namespace ql::recording
