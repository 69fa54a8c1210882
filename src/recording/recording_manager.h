#pragma once
// The owner of everything that exists only while one recording runs: its state, capture
// streams, pipeline, recording saver and device monitor. A start flow creates and starts one
// and moves it into RECORDING_MANAGER; the stop takes it out, stops it, saves it and drops it.
// start and the stops run on a manager that the caller owns outright.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/capture/audio_stream_manager.h"
#include "audio/devices/device_monitor.h"
#include "audio_pipeline/audio_pipeline.h"
#include "audio_pipeline/audio_pipeline_manager.h"
#include "persistence/recording_saver.h"
#include "recording/recording_state.h"
#include "runtime/cancel_flag.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::recording {

inline constexpr std::uint32_t DEVICE_TYPE_BUFFER_FRAMES = 512;
// Log targets of the manager's and the state's lines, also written by the flows around them.
inline constexpr const char* MANAGER_TARGET = "app_lib::audio::recording_manager";
inline constexpr const char* STATE_TARGET = "app_lib::audio::recording_state";
inline constexpr const char* NO_AUDIO_CHECKPOINTS = "No audio checkpoints";

// What a manager is built on; production keeps the defaults, tests script the parts.
struct ManagerOptions {
    std::shared_ptr<platform::audio::AudioHost> host;  // null: the default audio host
    persistence::RecordingSaverConfig saver{};
    audio_pipeline::VadFactory make_vad;                         // empty: the embedded model
    audio::DeviceMonitorOptions monitor{};              // discover empty: devices of `host`
    const runtime::Clock* clock = &runtime::system_clock();
    // Between stopping the streams and opening them again in a rebuild or reconnection.
    std::chrono::milliseconds rebuild_pause{100};
};

struct StartParameters {
    SharedDevice microphone;  // null: no microphone stream
    SharedDevice system;      // null: no system stream
    std::filesystem::path recordings_folder;
    bool auto_save = true;
    bool follow_mic = false;
    bool follow_system = false;
    bool streaming_mode = false;
};

class RecordingManager {
public:
    explicit RecordingManager(ManagerOptions options = {});
    // Cleans the state up first, then lets the parts go: streams stop, the pipeline ends
    // once its input closes, the monitor is told to stop.
    ~RecordingManager();
    RecordingManager(const RecordingManager&) = delete;
    RecordingManager& operator=(const RecordingManager&) = delete;

    // Answers the receiving end that feeds the live transcription. Stops at the first failing
    // step and undoes nothing; releasing the manager does.
    Result<runtime::Receiver<audio::AudioChunk>> start(const StartParameters& parameters);

    // Capture stops, the pipeline is flushed four times and stopped, the transcription input
    // is closed, the active duration is kept for the save and the state is cleaned up.
    void stop_streams_with_flush();
    // The lighter stop of a manager that is not saved.
    void stop_without_saving();
    // Finalises the files; a failed save is logged and reported as `recording-error` (or,
    // when the audio could not be written to the meeting folder, by the saver's storage
    // event). The flag ends a running ffmpeg child; a save cancelled that way is only logged.
    void save_recording(dispatch::AppHandle& app, const std::optional<runtime::CancelFlag>& cancel = {});
    // True once save_recording could not put the recorded audio into the meeting folder.
    bool audio_not_saved() const { return recording_saver_->audio_not_saved(); }

    // The meeting folder and name the saver keeps; none before a start prepared them.
    std::optional<std::filesystem::path> meeting_folder() const;
    std::optional<std::string> meeting_name() const;

    // A copy of the saver's segments in its order.
    std::vector<recording_files::TranscriptSegment> get_transcript_history() const;

    const std::shared_ptr<RecordingState>& state() const { return state_; }
    persistence::RecordingSaver& recording_saver() { return *recording_saver_; }
    std::optional<runtime::Receiver<audio::DeviceMonitorEvent>>& device_event_receiver() {
        return device_event_receiver_;
    }
    void set_consumer_gone_notifier(std::function<void()> notifier);
    std::optional<double> final_active_duration() const { return final_active_duration_; }
    bool follow_mic() const { return follow_mic_; }
    bool follow_system() const { return follow_system_; }
    const audio::AudioStreamManager& stream_manager() const { return *stream_manager_; }
    // The pipeline's transcription output, for a model switch; null before start and after a stop.
    std::shared_ptr<audio_pipeline::TranscriptionConsumerSlot> consumer_slot() const { return consumer_slot_; }

    // Both run on a blocking worker and hold RECORDING_MANAGER's lock for their whole run.
    // Reopens the streams on the current defaults (waits for a microphone when there is none).
    // "Recording manager not available" without a manager.
    static Result<void> rebuild_streams_with_defaults();
    // True when the listed device of that name and kind was reopened, false when it is not
    // listed. "Recording not active" without a manager.
    static Result<bool> attempt_device_reconnect(const std::string& name, audio::DeviceType type);
    // The same on this manager; the caller holds RECORDING_MANAGER's lock if it is there.
    Result<void> rebuild_with_defaults();
    Result<bool> reconnect_device(const std::string& name, audio::DeviceType type);

private:
    // Stops both streams and opens the given devices; when that fails, the previous ones
    // again, and when those fail too the recording is told through its error callback.
    Result<void> reopen_streams(const SharedDevice& microphone, const SharedDevice& system);
    // Moves one side onto `wanted` (none: stops it) unless its stream already runs there and
    // has not failed. The new stream is opened before the running one stops, so a target
    // that cannot be opened leaves the side capturing as it was. True when the side changed.
    Result<bool> swap_stream(audio::DeviceType type, const SharedDevice& wanted);
    // True when the running stream of that side is on `wanted` and has not failed.
    bool stream_runs_on(audio::DeviceType type, const SharedDevice& wanted) const;

    ManagerOptions options_;
    // Released in reverse order of declaration: the state handle first, the notifier last.
    std::shared_ptr<std::function<void()>> consumer_gone_notifier_;
    std::shared_ptr<audio_pipeline::TranscriptionConsumerSlot> consumer_slot_;
    std::optional<runtime::Receiver<audio::DeviceMonitorEvent>> device_event_receiver_;
    std::unique_ptr<audio::DeviceMonitor> device_monitor_;
    std::unique_ptr<persistence::RecordingSaver> recording_saver_;
    std::unique_ptr<audio_pipeline::AudioPipelineManager> pipeline_manager_;
    std::unique_ptr<audio::AudioStreamManager> stream_manager_;
    std::shared_ptr<RecordingState> state_;
    std::optional<double> final_active_duration_;
    bool follow_mic_ = false;
    bool follow_system_ = false;
};

// The one live recording's manager. Lock it before any lock inside the state; the stop takes
// the manager out under the lock and works on it after unlocking.
struct ManagerSlot {
    std::mutex lock;
    std::unique_ptr<RecordingManager> manager;
    // The manager a running stop has taken out, while the stop still waits for the last
    // transcript lines: they belong to its saver like every line before. Owned by the stop.
    RecordingManager* stopping = nullptr;
};
extern ManagerSlot RECORDING_MANAGER;

// `recording-error` with the fixed text for a failed save: the one about no captured audio
// when the failure text contains "No audio checkpoints", else the one asking to retry.
void emit_recording_error(dispatch::AppHandle& app, std::string_view failure);

}  // namespace ql::recording
