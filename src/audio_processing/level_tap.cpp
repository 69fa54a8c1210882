#include "audio_processing/level_tap.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>

namespace ql::audio_processing {

namespace {
// Only copies happen under these locks, and none can throw past them, so a lock is never left
// unusable here; the optional results keep the readers' contract all the same.
struct LevelState {
    std::mutex mutex;
    PipelineLevels levels;
};
struct TapState {
    std::mutex buffer_mutex;
    std::deque<float> buffer;
    std::mutex rate_mutex;
    std::uint32_t rate = 48000;
};

// Never destroyed: the level monitor's thread and the capture callbacks may still read and
// write them while the process runs its exit handlers.
LevelState& level_state() {
    static LevelState& state = *new LevelState;
    return state;
}
TapState& tap_state() {
    static TapState& state = *new TapState;
    return state;
}

float clamp_to_one(float v) { return std::isnan(v) ? 1.0f : (v < 1.0f ? v : 1.0f); }
}  // namespace

std::uint64_t unix_time_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void publish_pipeline_level(audio::DeviceType device_type, float rms, float peak) {
    const bool active = rms > ACTIVE_RMS_THRESHOLD;
    const float stored_rms = clamp_to_one(rms), stored_peak = clamp_to_one(peak);
    const std::uint64_t now = unix_time_ms();
    auto& state = level_state();
    std::lock_guard lock(state.mutex);
    if (device_type == audio::DeviceType::Microphone) {
        state.levels.microphone_rms = stored_rms;
        state.levels.microphone_peak = stored_peak;
        state.levels.microphone_active = active;
    } else {
        state.levels.system_rms = stored_rms;
        state.levels.system_peak = stored_peak;
        state.levels.system_active = active;
    }
    state.levels.updated_at_ms = now;
}

std::optional<PipelineLevels> pipeline_levels_snapshot() {
    auto& state = level_state();
    std::lock_guard lock(state.mutex);
    return state.levels;
}

void push_level_tap_samples(std::uint32_t sample_rate, std::span<const float> samples) {
    auto& tap = tap_state();
    {
        std::lock_guard lock(tap.buffer_mutex);
        // Only the newest samples can survive the trim; skip copying the rest.
        const auto fresh = samples.size() > LEVEL_TAP_CAPACITY ? samples.last(LEVEL_TAP_CAPACITY) : samples;
        tap.buffer.insert(tap.buffer.end(), fresh.begin(), fresh.end());
        if (tap.buffer.size() > LEVEL_TAP_CAPACITY)
            tap.buffer.erase(tap.buffer.begin(), tap.buffer.begin() + static_cast<std::ptrdiff_t>(tap.buffer.size() - LEVEL_TAP_CAPACITY));
    }
    std::lock_guard lock(tap.rate_mutex);
    tap.rate = sample_rate;
}

TapSamples level_tap_samples() {
    auto& tap = tap_state();
    TapSamples out;
    {
        std::lock_guard lock(tap.buffer_mutex);
        out.samples.assign(tap.buffer.begin(), tap.buffer.end());
    }
    std::lock_guard lock(tap.rate_mutex);
    out.sample_rate = tap.rate;
    return out;
}

}  // namespace ql::audio_processing
