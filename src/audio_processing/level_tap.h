#pragma once
// Process-wide latest levels of the two capture sources and the newest captured samples:
// the capture threads copy in, the level monitor copies out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/device_type.h"

namespace ql::audio_processing {

inline constexpr std::size_t LEVEL_TAP_CAPACITY = 16384;
inline constexpr float ACTIVE_RMS_THRESHOLD = 0.0005f;

struct PipelineLevels {
    std::uint64_t updated_at_ms = 0;  // Unix epoch ms of the latest publication; 0 = never
    float microphone_rms = 0.0f;
    float microphone_peak = 0.0f;
    float system_rms = 0.0f;
    float system_peak = 0.0f;
    bool microphone_active = false;
    bool system_active = false;
};

struct TapSamples {
    std::uint32_t sample_rate = 48000;  // rate of whichever stream pushed last
    std::vector<float> samples;         // oldest first, at most LEVEL_TAP_CAPACITY
};

// Stores min(rms, 1), min(peak, 1) (NaN stored as 1.0) and rms > 0.0005 (unclamped) for the
// source, and the current wall time. The other source's fields stay.
void publish_pipeline_level(audio::DeviceType device_type, float rms, float peak);
// Nothing when the lock is unusable.
std::optional<PipelineLevels> pipeline_levels_snapshot();

// Appends, keeps the newest LEVEL_TAP_CAPACITY samples, records the rate.
void push_level_tap_samples(std::uint32_t sample_rate, std::span<const float> samples);
TapSamples level_tap_samples();

// Milliseconds since the Unix epoch; 0 when the clock reads before it.
std::uint64_t unix_time_ms();

}  // namespace ql::audio_processing
