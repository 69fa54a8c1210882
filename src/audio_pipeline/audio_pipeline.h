#pragma once
// One recording's mixing pipeline: buffers the microphone and the loopback, mixes aligned
// 600 ms windows, runs the voice-activity detector (or, in streaming mode, passes the windows
// on at 16 kHz) and gives every mixed window to the recording saver. It runs on one thread
// and ends when its input channel closes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "audio/devices/device_type_detection.h"
#include "audio/audio_chunk.h"
#include "audio_pipeline/batch_processor.h"
#include "audio_pipeline/consumer_slot.h"
#include "audio_pipeline/mix_ring_buffer.h"
#include "audio_pipeline/pipeline_recording_state.h"
#include "common/result.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "vad/vad_processor.h"

namespace ql::audio_pipeline {

inline constexpr std::uint32_t PIPELINE_VAD_REDEMPTION_MS = 800;
inline constexpr float PIPELINE_VAD_POSITIVE = 0.35f;
inline constexpr float PIPELINE_VAD_NEGATIVE = 0.25f;
inline constexpr std::size_t MIN_SEGMENT_SAMPLES = 800;  // 50 ms at 16 kHz

struct PipelineSource {
    std::string name;
    audio::DeviceConnectionType kind = audio::DeviceConnectionType::Unknown;
    bool present = true;  // false: the recording has no stream for it, so it is never waited for
};

// Builds the detector for a pipeline rate; replaceable so tests can script the model.
using VadFactory = std::function<Result<vad::VadProcessor>(std::uint32_t sample_rate)>;
VadFactory default_vad_factory();

struct PipelineConfig {
    std::uint32_t sample_rate = 48000;
    std::shared_ptr<ConsumerSlot> consumer;
    std::shared_ptr<PipelineRecordingState> recording_state;  // may be empty: no lag check
    std::optional<runtime::Sender<audio::AudioChunk>> saver;
    PipelineSource microphone;
    PipelineSource system;
    bool streaming_mode = false;
    VadFactory make_vad;  // empty: the embedded model
    const runtime::Clock* clock = &runtime::system_clock();
    std::chrono::seconds lag_check_interval{15};
    std::chrono::seconds level_log_interval{10};
    double lag_warn_seconds = 3.0;
};

class AudioPipeline {
public:
    // "VAD processor creation failed: {}" when the detector cannot be built; a rate of 0 is refused.
    static Result<std::unique_ptr<AudioPipeline>> create(PipelineConfig config);

    // The task body: until the input closes (or a stop is requested), then what is left is
    // mixed and the detector flushed.
    void run(runtime::Receiver<audio::AudioChunk> input, std::stop_token stop = {});

    // One input item (capture chunk or flush signal).
    void handle(audio::AudioChunk chunk);
    // The end of the input: as flush.
    void finish();
    // The partial windows still buffered are mixed and run first, so the detector's flush
    // closes speech with its last words.
    void flush();
    // Hands detector segments to the consumer: 800 samples (50 ms) or more are sent, shorter
    // ones dropped. `final` marks those of a flush (their own log lines).
    void send_segments(std::vector<vad::VadSegment> segments, bool final);

    std::uint64_t chunks_sent() const { return chunks_sent_; }
    std::uint64_t chunks_received() const { return chunks_received_; }
    std::shared_ptr<SummaryList> statistics() const { return batch_.summaries(); }

private:
    AudioPipeline(PipelineConfig config, vad::VadProcessor vad);
    void process_window(std::vector<float> mixed, double timestamp);
    void send_segment(vad::VadSegment segment);
    bool deliver(audio::AudioChunk chunk);

    PipelineConfig config_;
    std::optional<vad::VadProcessor> vad_;
    MixRingBuffer ring_;
    BatchProcessor batch_;
    std::uint64_t chunks_sent_ = 0;
    std::uint64_t chunks_received_ = 0;
    double last_timestamp_ = 0.0;
    std::uint64_t mixed_samples_ = 0;  // every mixed window so far: the saved audio's length
    runtime::TimePoint level_log_at_;
    runtime::TimePoint lag_check_at_;
};

}  // namespace ql::audio_pipeline
