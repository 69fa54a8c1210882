#pragma once
// What a start installs besides the manager: the audio-error callback, the consumer-gone
// notifier, the listener that hands transcript updates to the live recording's saver, and
// the source of the live transcript lines.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shared/audio_error_kind.h"
#include "runtime/events.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::recording {

class RecordingState;

// Emits `recording-error` with the kind's user message; any thread. When the error has
// stopped `state` (the error rule), the stop runs in the background so that the captured
// part is saved instead of a recording that shows as running and captures nothing.
std::function<void(shared::AudioErrorKind)> recording_error_callback(dispatch::AppHandle& app,
                                                                    std::weak_ptr<RecordingState> state = {});
// Emits `transcription-warning` {"code": "consumer_gone", "message": ""}.
std::function<void()> consumer_gone_notifier(dispatch::AppHandle& app);

// Handles one `transcript-update` payload: an update becomes a segment of the manager in
// RECORDING_MANAGER, or of the manager a running stop holds there as `stopping` (partial
// ones too); unreadable payloads and updates while neither is there are dropped. Runs on the
// emitting thread and takes the slot's lock.
void transcript_history_listener(const std::string& payload);

// The id of the registered listener, or nothing.
struct ListenerSlot {
    std::mutex lock;
    std::optional<runtime::ListenerId> id;
};
extern ListenerSlot TRANSCRIPT_LISTENER;

// Registers transcript_history_listener on the handle's bus and stores its id (an id still
// there is overwritten).
void register_transcript_listener(dispatch::AppHandle& app);

// Makes the translation switch read the lines of the manager in RECORDING_MANAGER.
void install_live_segments_source();

}  // namespace ql::recording
