#pragma once
// The run-time state of one recording, shared by the manager, the capture callbacks, the
// pipeline, the commands and the default-device follower. It has no lock of its own: every
// field is an atomic or sits behind a lock of its own, so any thread may call anything.
// Lock nesting inside: pause_start before total_pause; start_time before total_pause and
// pause_start. Whoever also holds the manager slot's lock takes that one first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shared/audio_error_kind.h"
#include "audio/capture/capture_sink.h"
#include "audio/device_type.h"
#include "audio/devices/audio_device.h"
#include "audio/audio_chunk.h"
#include "audio_pipeline/pipeline_recording_state.h"
#include "audio_processing/capture_recording_state.h"
#include "common/result.h"
#include "runtime/channel.h"
#include "runtime/clock.h"

namespace ql::recording {

inline constexpr std::uint32_t MAX_RECOVERABLE_ERRORS = 10;
inline constexpr std::uint32_t MAX_TOTAL_ERRORS = 15;

using ErrorCallback = std::function<void(shared::AudioErrorKind)>;
using SharedDevice = std::shared_ptr<const audio::AudioDevice>;

// The device's name, for records and logs that allow none.
std::optional<std::string> name_of(const SharedDevice& device);

// DeviceDisconnected, StreamFailed, ProcessingFailed, TranscriptionFailed, BufferOverflow.
bool is_recoverable(shared::AudioErrorKind kind);

class RecordingState final : public audio::CaptureSink,
                             public audio_processing::CaptureRecordingState,
                             public audio_pipeline::PipelineRecordingState,
                             public std::enable_shared_from_this<RecordingState> {
public:
    // New: not recording, not paused, muted, no devices, no sender, no callback.
    static std::shared_ptr<RecordingState> create(const runtime::Clock& clock = runtime::system_clock());

    void start();
    // Drops the sender and the devices; a pause in progress is counted as paused time, so
    // the active duration frozen at stop leaves it out.
    void stop();
    Result<void> pause();   // "Cannot pause when not recording", "Recording is already paused"
    Result<void> resume();  // "Cannot resume when not recording", "Recording is not paused"
    // Counts the error, applies the stop rule and calls the installed callback (under its
    // lock, on the reporting thread).
    void report_error(shared::AudioErrorKind kind) override;
    // Never blocks: a paused recording drops the chunk; errors "Audio pipeline not ready - no
    // sender available", "Failed to send audio chunk".
    Result<void> send_audio_chunk(audio::AudioChunk chunk) override;
    void set_audio_sender(runtime::Sender<audio::AudioChunk> sender) override;

    void set_microphone_device(SharedDevice device);
    void set_system_audio_device(SharedDevice device);
    SharedDevice get_microphone_device() const;
    SharedDevice get_system_audio_device() const;
    void set_followed_device_names(std::optional<std::string> microphone, std::optional<std::string> system);
    std::pair<std::optional<std::string>, std::optional<std::string>> get_followed_device_names() const;
    std::optional<std::pair<SharedDevice, audio::DeviceType>> get_disconnected_device() const;
    void stop_reconnection();
    // The callable must not call set_error_callback or cleanup.
    void set_error_callback(ErrorCallback callback);

    // Seconds on the monotonic clock.
    std::optional<double> get_recording_duration() const override;  // pauses included
    double get_total_pause_duration() const;
    std::optional<double> get_current_pause_duration() const;
    std::optional<double> get_active_recording_duration() const override;

    // Back to the values of a new state.
    void cleanup();

    // CaptureSink: the streams' processing chain feeds this state.
    audio::CaptureBlockHandler configure_stream(SharedDevice device, std::uint32_t sample_rate,
                                                std::uint16_t channels, audio::DeviceType type) override;
    void set_stream_device(audio::DeviceType type, SharedDevice device) override;
    void mark_stream_failed(audio::DeviceType type) override;

    // CaptureRecordingState
    bool is_recording() const override { return recording_active.load(); }
    bool is_microphone_muted() const override { return mic_muted.load(); }

    std::atomic<std::uint32_t> total_error_count{0};
    std::atomic<std::uint32_t> recoverable_error_count{0};
    std::atomic<bool> recording_active{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> is_reconnecting{false};
    std::atomic<bool> mic_muted{true};
    std::atomic<bool> mic_disconnected{false};
    std::atomic<bool> system_disconnected{false};
    std::atomic<bool> waiting_for_device{false};
    std::atomic<bool> resume_marker{false};
    std::atomic<bool> rebuilding_streams{false};

private:
    explicit RecordingState(const runtime::Clock& clock) : clock_(&clock) {}
    double seconds_since(runtime::TimePoint t) const;

    template <class T>
    struct Guarded {
        mutable std::mutex m;
        T value{};
    };

    const runtime::Clock* clock_;
    Guarded<std::optional<std::string>> followed_microphone_name_;
    Guarded<std::optional<std::string>> followed_system_name_;
    Guarded<SharedDevice> microphone_device_;
    Guarded<SharedDevice> system_audio_device_;
    Guarded<std::optional<std::pair<SharedDevice, audio::DeviceType>>> disconnected_device_;
    Guarded<std::optional<runtime::Sender<audio::AudioChunk>>> audio_sender_;
    Guarded<ErrorCallback> error_callback_;
    Guarded<std::optional<runtime::TimePoint>> start_time_;
    Guarded<std::optional<runtime::TimePoint>> pause_start_;
    Guarded<runtime::Duration> total_pause_duration_;
};

}  // namespace ql::recording
