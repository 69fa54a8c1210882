#pragma once
// The two ways a recording starts: with the preferred (else default) devices, or with the
// devices the caller names. A start makes the recognition engine ready, chooses the devices,
// starts a RecordingManager, puts it in RECORDING_MANAGER, sets IS_RECORDING, starts the
// live transcription and the transcript listener, emits `recording-started`, and then
// refreshes the tray and starts the level meters. Both block the calling task until done.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_chunk.h"
#include "common/message_keys.h"
#include "common/result.h"
#include "recording/default_device_follower.h"
#include "recording/device_choice.h"
#include "recording/recording_manager.h"
#include "runtime/channel.h"
#include "transcription/task_handle.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::recording {

inline constexpr const char* MODEL_NOT_READY_MESSAGE =
    "Recording cannot start: Transcription model is still downloading. Please wait for the download to complete.";
inline constexpr const char* ALREADY_RECORDING = "Recording already in progress";
inline constexpr const char* CREDENTIAL_REFUSED_START_MESSAGE =
    "Recording cannot start: 鉴权失败 — the recognition service refused the service credential. Check it in "
    "Settings → Remote service.";
inline constexpr const char* EXITING_START_MESSAGE = "Recording cannot start: the application is exiting";
static_assert(message_keys::START_MODEL_NOT_READY.text == MODEL_NOT_READY_MESSAGE);
static_assert(message_keys::START_CREDENTIAL_REFUSED.text == CREDENTIAL_REFUSED_START_MESSAGE);
static_assert(message_keys::START_EXITING.text == EXITING_START_MESSAGE);
static_assert(message_keys::ALREADY_RECORDING.text == ALREADY_RECORDING);
inline constexpr int RECORDING_WORKERS = 3;
// Emitted once, after `recording-started`, when a recording that was to capture the default
// (or preferred) microphone found none and captures the computer's audio alone; payload
// {"system_audio": the output device's name}. The pages word it in the interface language.
inline constexpr const char* SYSTEM_AUDIO_ONLY_EVENT = "recording-system-audio-only";

// The recognition choice a start reads to decide the streaming mode.
struct TranscriptChoice {
    std::string provider;
    std::string model;
};

// A model starting with "r-aro-" streams; a remote model ("qwen3-asr-remote…" or the provider
// "remote-qwen3-asr") streams when the remote service is in streaming mode. Unreadable: false.
bool decide_streaming_mode(const std::optional<TranscriptChoice>& choice,
                           const std::function<bool()>& is_remote_streaming_asr);

// The live transcription task of the running recording; a start replaces the handle without
// stopping the task it held.
struct TaskSlot {
    std::mutex lock;
    transcription::TaskHandle handle;
    // Tasks a model switch replaced; they end once their input has drained, and the stop
    // waits for them too so that their last lines are kept.
    std::vector<transcription::TaskHandle> replaced;
};
extern TaskSlot TRANSCRIPTION_TASK;
// A stop is coming for the live transcription tasks in TRANSCRIPTION_TASK: from now on the
// application's exit leaves giving them up to that stop (which shortens its wait at exit).
void leave_live_transcription_to_stop();

// The neighbours a start calls; production takes default_start_services(), tests replace parts.
struct StartServices {
    std::function<Result<void>(dispatch::AppHandle&)> select_transcription_engine;
    std::function<std::optional<TranscriptChoice>(dispatch::AppHandle&)> read_transcript_choice;
    std::function<bool()> is_remote_streaming_asr;
    // Starts the live transcription on the receiver and keeps its handle in the task slot.
    std::function<void(dispatch::AppHandle&, runtime::Receiver<audio::AudioChunk>)> spawn_transcription;
    DefaultDevices default_devices;
    ManagerOptions manager;
    std::function<void(dispatch::AppHandle&)> update_tray_menu;
    std::function<void(dispatch::AppHandle&, std::vector<std::string>)> start_level_monitoring;
    // Called last by a start that succeeded, while a stop still waits for the start.
    std::function<void(dispatch::AppHandle&)> started;
    FollowerServices follower = default_follower_services();
};
StartServices default_start_services();

// "Rec_" and the local time as "%Y-%m-%d_%H-%M-%S".
std::string default_meeting_name();

// True from a start's IS_RECORDING check to its end: a second start in that time is refused.
bool start_in_progress();
// Blocks until no start is in progress. A stop calls it first, so that it never runs beside
// a start that has set IS_RECORDING and not yet registered what the stop removes. It has no
// limit of its own: a stop that went ahead would leave the start's listener and task behind.
void wait_for_start_to_end();

// The page's text for a failed recognition engine check. Each cause keeps its own words: a
// refused credential says so, a local model that is missing or loading (ErrorKind::NotFound)
// gets the download text, anything else its own error text.
std::string engine_check_user_message(const Error& error);
// The same words as a message, keyed where the pages translate them by key (empty key: text only).
Message engine_check_user_key(const Error& error);

Result<void> start_recording_with_default_devices(dispatch::AppHandle& app, std::optional<std::string> meeting_name,
                                                  const StartServices& services = default_start_services());
Result<void> start_recording_with_specific_devices(dispatch::AppHandle& app,
                                                   std::optional<std::string> microphone_id,
                                                   std::optional<std::string> system_id,
                                                   std::optional<std::string> meeting_name,
                                                   const StartServices& services = default_start_services());

}  // namespace ql::recording
