#pragma once
// The pages' questions about the recording in progress, answered from IS_RECORDING and the
// recording in RECORDING_MANAGER. None fails: a missing piece answers false, null, [] or 0.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::dispatch { class Registry; }

namespace ql::recording {

// Keys in byte order; `is_waiting_for_device` only with a manager.
nlohmann::ordered_json get_recording_state();
// {"is_reconnecting", "disconnected_device": {"name", "device_type"} or null}.
nlohmann::ordered_json get_reconnection_status();
// The next queued device event as its page payload, or null; never waits.
nlohmann::ordered_json poll_audio_device_events();
std::optional<std::string> get_recording_meeting_name();
std::optional<std::string> get_meeting_folder_path();
// The live transcript in its page form; [] without a recording.
nlohmann::ordered_json get_transcript_history();

// Whether the recording in RECORDING_MANAGER is paused; false when the slot is empty. Takes
// the slot's lock.
bool active_recording_is_paused();

void register_state_query_commands(dispatch::Registry& r);

}  // namespace ql::recording
