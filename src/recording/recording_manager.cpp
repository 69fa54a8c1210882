/*
 * Runs one recording from opening its devices to saving its file, by ordering the work of a state
 * object, the streams, the pipeline, the saver and a device monitor. Audio goes from the streams
 * through the pipeline to the saver and to a transcription channel, whose receiving end start
 * returns. A recording ends either with stop_streams_with_flush and then save_recording, or with
 * stop_without_saving. The first route keeps the active duration for the save, because the state
 * is cleaned up before it.
 */
#include "recording/recording_manager.h"

#include <thread>

#include "dispatch/app_handle.h"
#include "audio_processing/processing_chain.h"
#include "audio/devices/device_discovery.h"
#include "audio/devices/device_type_detection.h"
#include "common/log.h"
#include "shared/ids.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_manager";

constexpr const char* NO_AUDIO_TEXT =
    "本次录音没有采集到任何音频（麦克风或系统音频设备可能不可用），未生成录音文件。请检查设备后重试。";
constexpr const char* SAVE_FAILED_TEXT = "录音保存失败，请重试；如果问题持续，请在意见反馈中附上日志。";

// An absent device still yields a source, with the placeholder as its name and an unknown
// connection type, so the pipeline is always configured with two.
audio_pipeline::PipelineSource source_of(const SharedDevice& device, const char* placeholder) {
    if (!device) return {placeholder, audio::DeviceConnectionType::Unknown, false};
    return {device->name,
            audio::detect_device_type(device->name, DEVICE_TYPE_BUFFER_FRAMES, audio_processing::PIPELINE_SAMPLE_RATE)};
}

}  // namespace

// The pause and mute commands take this slot's lock before they touch the manager in it.
ManagerSlot RECORDING_MANAGER;

// The order matters: the host is settled before the discovery function copies it, the monitor's
// options are complete before the monitor is built, and the state exists before the stream manager
// receives it.
RecordingManager::RecordingManager(ManagerOptions options) : options_(std::move(options)) {
    if (!options_.host) options_.host = platform::audio::default_audio_host();
    // Captures the host and not this, so the function doesn't depend on the manager's lifetime.
    if (!options_.monitor.discover)
        options_.monitor.discover = [host = options_.host] { return audio::discover_devices(*host); };
    if (!options_.monitor.clock) options_.monitor.clock = options_.clock;
    // The clock is dereferenced without a fallback, so the options must carry one.
    state_ = RecordingState::create(*options_.clock);
    stream_manager_ = std::make_unique<audio::AudioStreamManager>(state_, options_.host);
    pipeline_manager_ = std::make_unique<audio_pipeline::AudioPipelineManager>();
    recording_saver_ = std::make_unique<persistence::RecordingSaver>(options_.saver);
    // The monitor gets the sending end; the receiving end stays with the manager for its device
    // events.
    auto [events, receiver] = runtime::make_channel<audio::DeviceMonitorEvent>();
    device_monitor_ = std::make_unique<audio::DeviceMonitor>(std::move(events), options_.monitor);
    device_event_receiver_.emplace(std::move(receiver));
}

// The body runs before the members are destroyed, so the state is cleaned up while the streams and
// the pipeline still exist.
RecordingManager::~RecordingManager() { state_->cleanup(); }

// Takes effect at the next start, which copies the pointer. An empty function is stored as null,
// so start needs to test only the pointer.
void RecordingManager::set_consumer_gone_notifier(std::function<void()> notifier) {
    consumer_gone_notifier_ = notifier ? std::make_shared<std::function<void()>>(std::move(notifier)) : nullptr;
}

Result<runtime::Receiver<audio::AudioChunk>> RecordingManager::start(const StartParameters& p) {
    log_info(LOG_TARGET, "Starting recording manager (auto_save: {}, follow_mic: {}, follow_system: {})", p.auto_save,
             p.follow_mic, p.follow_system);
    log_info(LOG_TARGET, "📊 录音任务会话: {}", shared::begin_session_id("rec"));
    follow_mic_ = p.follow_mic;
    follow_system_ = p.follow_system;

    auto [transcription_tx, transcription_rx] = runtime::make_channel<audio::AudioChunk>();
    // Shared with the pipeline through its configuration; the manager keeps its own reference so
    // that a stop can detach the consumer.
    auto slot = std::make_shared<audio_pipeline::TranscriptionConsumerSlot>();
    slot->sender.emplace(std::move(transcription_tx));
    // The callback holds its own reference to the notifier, so replacing the notifier later
    // doesn't pull it away from a running recording.
    if (consumer_gone_notifier_)
        audio_pipeline::AudioPipelineManager::attach_consumer(*slot, [n = consumer_gone_notifier_] { (*n)(); });
    consumer_slot_ = slot;

    // Started before the state and the pipeline: its result becomes the pipeline's saver input,
    // and a failure here returns with no stream opened.
    auto saver_input = recording_saver_->start(p.auto_save, p.recordings_folder);
    if (!saver_input) return std::move(saver_input).error();

    state_->start();

    const auto microphone = source_of(p.microphone, "No Microphone");
    const auto system = source_of(p.system, "No System Audio");
    // The metadata gets the result of name_of and not the placeholder names made for the pipeline.
    recording_saver_->update_device_metadata(name_of(p.microphone), name_of(p.system));

    audio_pipeline::PipelineConfig config;
    config.sample_rate = audio_processing::PIPELINE_SAMPLE_RATE;
    config.consumer = slot;
    config.recording_state = state_;
    config.saver = std::move(*saver_input);
    config.microphone = microphone;
    config.system = system;
    config.streaming_mode = p.streaming_mode;
    config.make_vad = options_.make_vad;
    config.clock = options_.clock;
    // The pipeline builds its detector while the streams open; what they capture meanwhile
    // waits in the pipeline's input. Its readiness is the handshake before the start goes on,
    // and a pipeline that could not be built fails the start ahead of any stream error.
    pipeline_manager_->begin(std::move(config));
    // The result is only kept here and examined after the wait, so that a pipeline error is
    // reported first.
    auto streams = stream_manager_->start_audio_streams(p.microphone, p.system);
    // The streams may already be open when the pipeline fails, so they are stopped before the
    // error is returned.
    if (auto ready = pipeline_manager_->wait_ready(); !ready) {
        (void)stream_manager_->stop_all_streams();
        return std::move(ready).error();
    }
    if (!streams) return std::move(streams).error();

    if (device_monitor_) {
        // A monitor that doesn't start is only a warning; the recording goes on without it.
        if (auto monitoring = device_monitor_->start(p.microphone, p.system); !monitoring)
            log_warn(LOG_TARGET, "Failed to start device monitoring: {}", monitoring.error().message);
        else
            log_info(LOG_TARGET, "✅ Device monitoring started");
    }
    // Each bool counts as 0 or 1, so a recording with only a microphone logs 1.
    const int active = int(stream_manager_->has_microphone_stream()) + int(stream_manager_->has_system_stream());
    log_info(LOG_TARGET, "Recording manager started successfully with {} active streams", active);

    // A source that isn't followed is passed as none, even when it has a device.
    state_->set_followed_device_names(p.follow_mic ? name_of(p.microphone) : std::nullopt,
                                      p.follow_system ? name_of(p.system) : std::nullopt);
    // Resets the reconnect, rebuild and resume signals, so this recording starts with none
    // pending.
    state_->waiting_for_device = false;
    state_->resume_marker = false;
    state_->rebuilding_streams = false;
    state_->mic_disconnected = false;
    state_->system_disconnected = false;
    // The move is required: a name from a structured binding isn't moved implicitly on return.
    return std::move(transcription_rx);
}

void RecordingManager::stop_streams_with_flush() {
    log_info(LOG_TARGET, "🚀 Stopping recording streams with IMMEDIATE pipeline flush");
    if (device_monitor_) {
        log_info(LOG_TARGET, "Stopping device monitor first...");
        // Stopped first, so it is no longer watching the devices while their streams are taken
        // down.
        device_monitor_->stop();
    }
    // The streams stop while the recording still takes their blocks: a stream's pause
    // returns only once the server's reply has come, behind every block captured before it,
    // and on a busy machine that can be most of a short recording.
    (void)stream_manager_->stop_all_streams();
    state_->stop();
    log_debug(LOG_TARGET, "💨 Forcing pipeline to flush accumulated audio immediately");
    // An error is logged and the stop continues, so the consumer is still detached and the
    // duration still taken.
    if (auto flushed = pipeline_manager_->force_flush(); !flushed)
        log_error(LOG_TARGET, "Error during force flush: {}", flushed.error().message);
    // Comes after the flush, which may still have audio for the consumer. The exchange empties the
    // member, so a second stop doesn't detach the same slot again.
    if (auto slot = std::exchange(consumer_slot_, nullptr)) audio_pipeline::AudioPipelineManager::detach_consumer(*slot);
    // Must be read before the cleanup below; save_recording uses it later.
    final_active_duration_ = state_->get_active_recording_duration();
    state_->cleanup();
    log_info(LOG_TARGET, "✅ Recording streams stopped with immediate flush completed");
}

// Nothing is flushed and no duration is kept. The state stops before the streams, the reverse of
// the flushing stop, because late blocks aren't needed here. An inactive recording only gets the
// cleanup.
void RecordingManager::stop_without_saving() {
    if (state_->recording_active) {
        log_debug(LOG_TARGET, "Stopping recording without saving during cleanup");
        state_->stop();
        (void)stream_manager_->stop_all_streams();
        if (auto stopped = pipeline_manager_->stop(); !stopped)
            log_error(LOG_TARGET, "Error stopping audio pipeline during cleanup: {}", stopped.error().message);
        if (auto slot = std::exchange(consumer_slot_, nullptr)) audio_pipeline::AudioPipelineManager::detach_consumer(*slot);
    }
    state_->cleanup();
}

void RecordingManager::save_recording(dispatch::AppHandle& app, const std::optional<runtime::CancelFlag>& cancel) {
    log_debug(LOG_TARGET, "Saving recording with transcript chunks");
    // Takes the duration kept by the flushing stop and clears it, so it serves one save; without
    // one, the state is asked.
    auto duration = std::exchange(final_active_duration_, std::nullopt);
    if (!duration) duration = state_->get_active_recording_duration();
    log_info(LOG_TARGET, "Recording duration from state: {}", persistence::format_duration_label(duration));
    auto saved = recording_saver_->stop_and_save(duration, cancel);
    // Tested before the general failure: a save that fails after being cancelled is expected, so
    // it gets a warning and no error event.
    if (!saved && cancel && cancel->is_cancelled()) {
        log_warn(LOG_TARGET, "Recording save cancelled: {}", saved.error().message);
    } else if (!saved) {
        log_error(LOG_TARGET, "Failed to save recording: {}", saved.error().message);
        // The page gets no event from here when the saver itself reports that the audio was not
        // saved.
        if (!recording_saver_->audio_not_saved()) emit_recording_error(app, saved.error().message);
    } else if (!*saved) {
        // A success without a path: the saver had nothing to write, which is not an error.
        log_debug(LOG_TARGET, "Recording not saved (auto-save disabled or no audio data)");
    } else {
        log_info(LOG_TARGET, "Recording saved successfully to: {}", **saved);
    }
    log_debug(LOG_TARGET, "Recording save operation completed");
}

std::optional<std::filesystem::path> RecordingManager::meeting_folder() const {
    return recording_saver_->meeting_folder();
}

std::optional<std::string> RecordingManager::meeting_name() const {
    auto metadata = recording_saver_->metadata();
    // None covers two cases, no metadata at all and metadata without a name.
    return metadata ? metadata->meeting_name : std::nullopt;
}

std::vector<recording_files::TranscriptSegment> RecordingManager::get_transcript_history() const {
    return recording_saver_->segments();
}

void emit_recording_error(dispatch::AppHandle& app, std::string_view failure) {
    // Recognised by its wording: the constant may stand anywhere in the error text, so added
    // prefixes do no harm, but the saver's message must keep containing it.
    const bool nothing_captured = failure.find(NO_AUDIO_CHECKPOINTS) != std::string_view::npos;
    app.events().emit("recording-error", nothing_captured ? NO_AUDIO_TEXT : SAVE_FAILED_TEXT);
}

}  // namespace ql::recording
