#pragma once
// The per-block processing of a capture stream, run inside its capture callback: mono,
// microphone mute, level publication, conversion to 48 kHz and, for the microphone only,
// high-pass filter, gain control, noise suppression and loudness normalisation.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "audio/device_type.h"
#include "audio/devices/audio_device.h"
#include "audio_processing/agc_processor.h"
#include "audio_processing/capture_recording_state.h"
#include "audio_processing/high_pass_filter.h"
#include "audio_processing/loudness_normalizer.h"
#include "audio_processing/noise_suppressor.h"
#include "audio_processing/persistent_resampler.h"

namespace ql::audio_processing {

inline constexpr std::uint32_t PIPELINE_SAMPLE_RATE = 48000;

// One stage's state behind its own lock: the context is shared by a stream's data and error
// callbacks.
template <class T>
struct GuardedStage {
    std::mutex mutex;
    std::optional<T> stage;
    bool present() const { return stage.has_value(); }
};

// Built once per stream; which stages exist is fixed here.
struct StreamProcessingContext {
    std::shared_ptr<const audio::AudioDevice> device;
    std::shared_ptr<CaptureRecordingState> recording_state;
    std::uint32_t sample_rate = PIPELINE_SAMPLE_RATE;
    std::uint16_t channels = 1;
    audio::DeviceType device_type = audio::DeviceType::Microphone;
    bool needs_resampling = false;
    std::atomic<std::uint64_t> chunk_counter{0};

    std::optional<PersistentResampler> resampler;  // locks itself
    GuardedStage<HighPassFilter> high_pass;
    GuardedStage<AgcProcessor> agc;
    GuardedStage<NoiseSuppressor> suppressor;
    GuardedStage<LoudnessNormalizer> normalizer;
};

// Never fails: a stage that cannot be created is logged and left out.
std::shared_ptr<StreamProcessingContext> configure_stream_processing(std::shared_ptr<const audio::AudioDevice> device,
                                                                     std::shared_ptr<CaptureRecordingState> recording_state,
                                                                     std::uint32_t sample_rate, std::uint16_t channels,
                                                                     audio::DeviceType device_type);

// One captured block of interleaved samples (frames of `channels`). Capture thread only.
void process_captured_audio(StreamProcessingContext& context, std::span<const float> interleaved);

}  // namespace ql::audio_processing
